#pragma once

// libSelvid is built with hidden visibility; this marks the few declarations
// that make up its interface.
#define SELVID_EXPORT __attribute__((visibility("default")))
