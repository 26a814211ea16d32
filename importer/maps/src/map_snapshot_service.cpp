/*
 * Builds the cancellation error and recognises it by domain alone, whatever its code or message.
 */
#include "velm/maps/map_snapshot_service.h"

namespace velm::maps {

Error cancellationError() {
  return Error{"The map preparation was cancelled.", std::string(kCancellationDomain), 1};
}

bool isCancellation(const Error& error) { return error.domain == kCancellationDomain; }

}  // namespace velm::maps
