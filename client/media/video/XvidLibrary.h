// XvidLibrary: the once-per-process global initialisation of xvidcore, and the API version
// our encoder and decoder speak. Any thread.
#pragma once

namespace media {

// The API version passed in every Xvid call (1.0.1; any 1.x library accepts it).
int xvidApiVersion();
// Initialises the library once; later calls return the first result.
bool initXvid();

}  // namespace media
