; The Harlune installer for Windows, built by scripts/make-installer.sh with
; NSIS. It installs the VST3 bundle where hosts look for it (Common Files\VST3),
; the Standalone application and the command-line tool into
; Program Files\Harlune\Plugin, a Start-menu entry and an uninstaller, and the
; entry of Windows' list of installed programs. The uninstaller removes exactly
; the files it installed (the list comes from make-installer.sh), so the
; user's own files (job folders, settings) stay. Installing over an earlier
; version first runs that version's uninstaller, then installs in its place.
;
; Defines given by make-installer.sh: ARCH (x64|x86), VERSION, OUTFILE and
; FILES (the generated include with the two file lists).

Unicode true
!include "LogicLib.nsh"
!include "x64.nsh"

!if "${ARCH}" == "x64"
    ; A 64-bit installer: 32-bit Windows refuses to start it at all.
    Target amd64-unicode
    !define VST3_ROOT "$COMMONFILES64\VST3"
    !define PROGRAMS_ROOT "$PROGRAMFILES64"
    !define ARCH_TITLE "64-bit"
!else
    Target x86-unicode
    !define VST3_ROOT "$COMMONFILES32\VST3"
    !define PROGRAMS_ROOT "$PROGRAMFILES32"
    !define ARCH_TITLE "32-bit"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Harlune"

Name "Harlune ${VERSION} (${ARCH_TITLE})"
OutFile "${OUTFILE}"
InstallDir "${PROGRAMS_ROOT}\Harlune\Plugin"
RequestExecutionLevel admin
; A test installer may ask for a quicker compressor; a shipped one is LZMA.
!ifdef COMPRESSOR
SetCompressor ${COMPRESSOR}
!else
SetCompressor /SOLID lzma
!endif
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Harlune"
VIAddVersionKey "CompanyName" "Orlemark"
VIAddVersionKey "FileDescription" "Harlune ${ARCH_TITLE} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Orlemark"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!include "${FILES}"

Function .onInit
    !if "${ARCH}" == "x64"
        ${IfNot} ${RunningX64}
            MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit Harlune installer, and this Windows is 32-bit. Please use the 32-bit (x86) Harlune installer." /SD IDOK
            Abort
        ${EndIf}
        SetRegView 64
    !endif
    SetShellVarContext all
FunctionEnd

Function un.onInit
    !if "${ARCH}" == "x64"
        SetRegView 64
    !endif
    SetShellVarContext all
FunctionEnd

Section "Harlune"
    ; An earlier installation: its own uninstaller removes its files (and
    ; only those) before the new ones go in.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\Uninstall.exe"
        DetailPrint "Removing the installed version first"
        ExecWait '"$0\Uninstall.exe" /S _?=$0'
        Delete "$0\Uninstall.exe"
        RMDir "$0"
        RMDir "$0\.."
    ${EndIf}

    !insertmacro HarluneInstallFiles

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "$SMPROGRAMS\Harlune"
    CreateShortcut "$SMPROGRAMS\Harlune\Harlune.lnk" "$INSTDIR\Harlune.exe"
    CreateShortcut "$SMPROGRAMS\Harlune\Uninstall Harlune.lnk" "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Harlune ${VERSION} (${ARCH_TITLE})"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orlemark"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Harlune.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    !insertmacro HarluneUninstallFiles

    Delete "$SMPROGRAMS\Harlune\Harlune.lnk"
    Delete "$SMPROGRAMS\Harlune\Uninstall Harlune.lnk"
    RMDir "$SMPROGRAMS\Harlune"

    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
