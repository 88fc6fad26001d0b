#pragma once
// frei0r's header declares its entry points without C linkage.
extern "C" {
#include <frei0r.h>
}
