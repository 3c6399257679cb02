#include "analytics/orivo/ORANFacade.h"

#include <atomic>

namespace {

std::atomic<ORANFacade*> gFacade{nullptr};

}  // namespace

// release/acquire: a facade is fully built before another thread can reach it.
void ORANFacade::install(ORANFacade* facade) { gFacade.store(facade, std::memory_order_release); }

ORANFacade* ORANFacade::installed() { return gFacade.load(std::memory_order_acquire); }
