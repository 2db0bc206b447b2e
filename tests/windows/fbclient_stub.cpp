// Stand-ins for fbclient.dll, to prove how the program finds and binds the
// client library. With TELVORA_STUB_MASTER it exports fb_get_master_interface
// (returning a marker, never used as an interface); without, it is a library
// of the right name that lacks it, as a Firebird 2.5 client does.
#include <cstdint>

extern "C" {

#ifdef TELVORA_STUB_MASTER
__declspec(dllexport) void* fb_get_master_interface() { return reinterpret_cast<void*>(std::uintptr_t{0x5eed}); }
#else
__declspec(dllexport) int isc_attach_database() { return 1; }
#endif
}
