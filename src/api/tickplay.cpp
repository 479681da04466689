// The C API of include/tickplay/tickplay.h over the engine. Every entry sets the host's
// floating-point state aside (api/host_state.h) and catches every exception.
#include "tickplay/tickplay.h"

#include "api/host_state.h"

extern "C" {

unsigned tickplay_api_version(void) { return TICKPLAY_API_VERSION; }

const char* tickplay_version(void) { return TICKPLAY_VERSION; }

}  // extern "C"
