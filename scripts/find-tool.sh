# Sourced by the host-check scripts: finds one of the prebuilt host tools
# (pluginval, vst3-validator) that are kept beside the repository in
# ../shared/tools, or in HARLUNE_TOOLS_DIR when that is set.
#   harlune_find_tool NAME  -> prints the tool's path, or nothing
harlune_find_tool() {
    local name="$1" root dir
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    for dir in "${HARLUNE_TOOLS_DIR:-}" "$root/../shared/tools" "$root/../../shared/tools"; do
        if [ -n "$dir" ] && [ -x "$dir/$name" ]; then
            echo "$(cd "$dir" && pwd)/$name"
            return 0
        fi
    done
    return 0
}
