// Which names of a CSS font-family list can give the page a font of their own on this system.
#pragma once

#include <string>
#include <vector>

namespace th::shell {

// `families` without the names no installed font answers to: neither a font of that family nor
// one the font configuration binds to that name strongly (the only kinds the web view accepts for
// a named family). The generic names the web view maps itself (serif, sans-serif, monospace,
// cursive, fantasy, -webkit-…) are always kept; system-ui, ui-monospace and the other newer ones
// are families to it, kept only where the configuration binds them. The order stays. The web view
// would look each dropped name up, and reject it, for every size and weight the page uses, which
// on a first screen costs tens of milliseconds; without them it picks the same fonts. Never fails: when the font configuration cannot be read, the list is returned whole.
std::vector<std::string> usable_font_families(const std::vector<std::string>& families);

}  // namespace th::shell
