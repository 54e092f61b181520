// Finding the elements of a Player's pipeline, for the tests that reach into it.
#pragma once

#include "player/player.h"

#include <string_view>

namespace tessivo::test {

// The first element made by `factory` anywhere in the player's pipeline,
// bins included; empty when there is none.
Ref<GstElement> nested_element(const Player& player, std::string_view factory);

} // namespace tessivo::test
