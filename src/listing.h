// listing.h: tovi --list, a listener of the loader that keeps what a
// listing shows and the task table does not: each task's description (the
// comment lines right above its header), where each variable was defined
// and each include statement. It changes nothing of the load.
#pragma once

#include "loader.h"

// One listing of one load: made for the load before it starts (the
// definitions of the command line already in its table), nullptr when no
// memory was had; freed by end_listing.
struct Listing;
Listing* start_listing(Load* load);
// The listener to hand the loader (the load's listener field).
Listener* listing_listener(Listing* listing);
// Frees everything the listing holds, and the listing. nullptr is none.
void end_listing(Listing* listing);

// The first sentence of a task's comment, or nullptr: comment lines right
// above its header, at its indentation, joined with a blank, up to the
// first '.', '!' or '?' that a blank or their end follows.
const char* task_description(const Listing* listing, int task);

// Once the file has loaded: each task that a run can find (the first of a
// name), in the order of the table, one a line, its description aligned
// after "  # ".
void print_listing(const Listing* listing);
// The same load as one JSON document: its tasks, variables and includes
// (the manual holds the schema). Every string is UTF-8: a byte that no
// well-formed sequence holds becomes U+FFFD.
void print_listing_json(const Listing* listing, const char* path);
