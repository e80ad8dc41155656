#pragma once

namespace hrl
{
/** Keeps the library that holds Harlune's code loaded until the process
        ends.

        A job that its owner had to let go (DetachableThread) may still run
        when the host unloads the plug-in; unmapping the code under it would
        crash the host. Once such a job exists the module is pinned: Windows
        with GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN), Linux with a
        dlopen of the module itself with RTLD_NODELETE. A host that unloads the
        plug-in then only drops its handle; the code stays until exit. In a
        program linked statically (the tool, the tests) there is nothing to
        pin and the call does nothing.
    */
class ModulePin
{
public:
    /** Pins the module that holds this function. Idempotent and cheap after
            the first call. Any thread except inside the loader's lock. */
    static void keepLoaded();

    /** True once keepLoaded pinned a shared library. Any thread. */
    static bool isPinned();
};
} // namespace hrl
