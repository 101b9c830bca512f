// What the server selection dialog decides, apart from how it is drawn: the offered computers,
// the chosen list with Add and Remove, and the selection block handed to the caller.
//
// A selection block is one malloc'd piece of memory: zero-terminated names one after another,
// ended by an empty name (a second zero). The caller of SelectShutServerDialog frees it with free().
// Callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "netlib/orvintw.h"

// The computers to offer: get_hostlist's names (up to 5000) without the leading "\\", leaving out
// the own computer `own` (compared without regard to case).
std::vector<std::string> server_offer(const std::string& own);

// The names of a selection block; a null block has none. Reads at most `limit` bytes, so a block
// without its final empty name does not run away.
std::vector<std::string> server_block_names(const char* block, size_t limit = 1 << 20);

// A new selection block of `names`, or null when there are none (or memory ran out).
char* server_block_make(const std::vector<std::string>& names);

// Add: appends `name` (cut to 15 characters, blanks trimmed) unless empty or already chosen
// (compared without regard to case). True when it was added.
bool server_add(std::vector<std::string>* chosen, const std::string& name);
// Remove: drops entry `index`. True when there was one.
bool server_remove(std::vector<std::string>* chosen, int index);
