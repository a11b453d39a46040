// What changed between two pictures, as the one rectangle that holds every changed pixel.
#pragma once

#include <optional>

#include "display/screen.h"
#include "platform/media/changed_area.h"
#include "platform/net/messages.h"

namespace ironfury::net {

// The smallest rectangle outside which `before` and `after` agree, with `after`'s pixels in it;
// nothing when they are the same.
std::optional<PictureChange> changedRectangle(const Screen& before, const Screen& after);
// All of `picture`, for a newcomer.
PictureChange wholePicture(const Screen& picture);
// Writes the change's pixels into `picture`; the change's rectangle lies on the screen (the decoder checks).
void applyChange(Screen& picture, const PictureChange& change);

}  // namespace ironfury::net
