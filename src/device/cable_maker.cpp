// Names of the cable maker's result codes, for logs.
#include "device/cable_maker.h"

namespace vellantro::device {

// Turns the outcomes of making and keeping the cable into short phrases; these are string
// literals, so callers may hold the pointers and must not free them.
const char* cableMakeResultName(CableMakeResult result) {
    switch (result) {
        case CableMakeResult::Made:
            return "made";
        case CableMakeResult::AlreadyThere:
            return "already there";
        case CableMakeResult::NoServer:
            return "no audio server";
        case CableMakeResult::Refused:
            return "refused by the server";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "?";
}

const char* cableKeepResultName(CableKeepResult result) {
    switch (result) {
        case CableKeepResult::Kept:
            return "kept";
        case CableKeepResult::AlreadyKept:
            return "already kept";
        case CableKeepResult::NoServer:
            return "no audio server";
        case CableKeepResult::WriteFailed:
            return "write failed";
    }
    // As above, only for a value that is no enumerator.
    return "?";
}

}  // namespace vellantro::device
