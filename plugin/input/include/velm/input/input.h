#pragma once
// Everything the overlay's package input offers.

#include "velm/input/bitmap.h"
#include "velm/input/loader.h"
#include "velm/input/map_background.h"
#include "velm/input/package_cache.h"
#include "velm/input/prepared_package.h"
#include "velm/input/segment_store.h"
