/*
 * Replaces libusb_init and libusb_open for the program it is linked into. Each returns the error
 * last set through libusb_faults while that error is nonzero. Otherwise it calls the next
 * definition of the same symbol, found with dlsym(RTLD_NEXT). The errors are atomics, so one
 * thread may set them while another calls libusb.
 */
#include "libusb_faults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <libusb.h>

namespace {

std::atomic<int> init_error {0};
std::atomic<int> open_error {0};

// libusb's own definition, the next one after this program's.
template<typename Function>
Function *real(const char *name)
{
    // RTLD_NEXT searches only the objects loaded after this one, which skips the definitions in
    // this file.
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "libusb_faults: libusb has no %s\n", name);
        // With no definition to hand over to, the call cannot go on, so the process stops.
        std::abort();
    }
    return reinterpret_cast<Function *>(symbol);
}

} // namespace

namespace libusb_faults {

void set_init_error(int error)
{
    init_error = error;
}

void set_open_error(int error)
{
    open_error = error;
}

} // namespace libusb_faults

extern "C" int libusb_init(libusb_context **context)
{
    if (const int error = init_error.load())
        return error;
    // Looked up on the first call that runs and kept; the static is initialised only once, even
    // across threads.
    static auto *const next = real<int(libusb_context **)>("libusb_init");
    return next(context);
}

extern "C" int libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    if (const int error = open_error.load())
        return error;
    static auto *const next = real<int(libusb_device *, libusb_device_handle **)>("libusb_open");
    return next(device, handle);
}
