#pragma once
// velm-overlay, the command-line host of the overlay generator:
//   check PACKAGE    the package's three status texts
//   frame PACKAGE    one frame into a .raw (surface bytes) or .png file
//   render PACKAGE   a sequence into numbered PNGs, a .mov, a .webm or stdout
// Results go to stdout, errors to stderr as "Error: …", with exit status 1
// (2 for a command line that cannot be read, 130 when cancelled).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velm/overlay_cli/options.h"
#include "velm/render/surface.h"

namespace velm::overlay_cli {

// Runs the program with the arguments after its name. `cancel` (may be null)
// stops a render between frames when it becomes true.
int runVelmOverlay(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   const std::atomic<bool>* cancel);

// A rendered surface as 8-bit straight-alpha RGBA rows top to bottom. 8-bit
// surfaces must have been rendered in straight alpha; float surfaces hold
// premultiplied colours, which are divided by their alpha and rounded.
std::vector<std::uint8_t> straightRGBARows(const std::uint8_t* base, int width, int height,
                                           std::size_t bytesPerRow,
                                           VelmRouteOverlayPixelFormat format, ImageOrigin origin);

}  // namespace velm::overlay_cli
