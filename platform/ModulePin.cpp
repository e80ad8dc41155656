#include "platform/ModulePin.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hrl
{
namespace
{
    std::atomic<bool> pinned { false };
    std::once_flag pinOnce;

    void pinModule()
    {
#if JUCE_WINDOWS
        HMODULE module = nullptr;
        if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR> (&pinModule),
                                &module)
            && module != GetModuleHandleW (nullptr))
            pinned = true;
#else
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&pinModule), &info) == 0 || info.dli_fname == nullptr)
            return;

        // The main program is never unloaded; only a shared library needs
        // the extra reference, which RTLD_NODELETE makes permanent.
        auto* self = dlopen (nullptr, RTLD_NOW);
        auto* module = dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (module != nullptr && module != self)
            pinned = true;
        if (self != nullptr)
            dlclose (self);
            // The handle is kept on purpose: the reference is the pin.
#endif
    }
} // namespace

void ModulePin::keepLoaded()
{
    std::call_once (pinOnce, pinModule);
}

bool ModulePin::isPinned() { return pinned.load(); }
} // namespace hrl
