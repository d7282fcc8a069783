// listing.cpp: tovi --list, as text and as JSON.
#include "listing.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "report.h"
#include "text.h"
#include "variables.h"

namespace {

// A place in a file of the listing's files; file -1 is the command line.
struct Place {
  int file;
  int64_t line;
};

struct Include {
  int path;  // the included file, among the listing's files
  Place at;  // its include statement
};

}  // namespace

struct Listing {
  Listener listener;  // first: the loader hands it back as the listing
  Load* load;
  // Every file the load read, in order, each a copy of its path as given
  // (a file included twice is there twice), and the one read at each depth.
  char** files;
  size_t file_count, file_room;
  int file_at[MAX_INCLUDE_DEPTH + 1];
  Place variables[MAX_VARIABLES];
  Include* includes;
  size_t include_count, include_room;
  char* descriptions[MAX_TASKS];
  // The comment lines read since the last line of another kind: their
  // indentation and as much of their first sentence as they held.
  bool in_comment;
  bool sentence_ended;
  char indent[LINE_SIZE];
  size_t indent_length;
  char sentence[LINE_SIZE];
  size_t sentence_length;
};

static const char kNoMemory[] = "Could not allocate the listing.\n";

static char* copy_text(Listing* listing, const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) run_err(listing->load, kNoMemory);
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ---- Descriptions
// ------------------------------------------------------------

static size_t indentation(const LoadedLine& line) {
  size_t length = 0;
  while (length < static_cast<size_t>(line.read_length) &&
         is_whitespace(line.read[length])) {
    length++;
  }
  return length;
}

// A line that holds a comment and nothing else.
static bool comment_only(const LoadedLine& line) {
  return line.comment && indentation(line) == static_cast<size_t>(line.cut);
}

// Whether a sentence ends at text[at]: a '.', '!' or '?' that a blank or
// the end of the comment follows (the next comment line comes after a
// blank).
static bool ends_sentence(const char* text, size_t at, size_t length) {
  return text[at] != '\0' && strchr(".!?", text[at]) &&
         (at + 1 == length || is_whitespace(text[at + 1]));
}

// Adds a comment line's text to the sentence being gathered: without its
// '#'s and the blanks around the text, after a blank.
static void add_comment_line(Listing* listing, const LoadedLine& line) {
  size_t indent = indentation(line);
  if (!listing->in_comment || indent != listing->indent_length ||
      memcmp(listing->indent, line.read, indent) != 0) {
    // The first line of a block, or one indented otherwise: a block of its
    // own starts here.
    listing->in_comment = true;
    listing->sentence_ended = false;
    listing->sentence_length = 0;
    memcpy(listing->indent, line.read, indent);
    listing->indent_length = indent;
  }
  if (listing->sentence_ended) return;
  const char* text = line.read + line.cut;
  const char* end = line.read + line.read_length;
  while (text < end && (*text == '#' || is_whitespace(*text))) text++;
  while (end > text && is_whitespace(end[-1])) end--;
  if (text == end) {
    // A comment line without words ends a paragraph, and its sentence.
    listing->sentence_ended = listing->sentence_length > 0;
    return;
  }
  char* sentence = listing->sentence;
  size_t& length = listing->sentence_length;
  size_t start = length;
  if (length > 0 && length < sizeof listing->sentence - 1) {
    sentence[length++] = ' ';
  }
  size_t part = static_cast<size_t>(end - text);
  size_t room = sizeof listing->sentence - 1 - length;
  if (part > room) {
    // Cut on a character's first byte, and the sentence with it.
    part = room;
    while (part > 0 &&
           (static_cast<unsigned char>(text[part]) & 0xC0) == 0x80) {
      part--;
    }
    listing->sentence_ended = true;
  }
  memcpy(sentence + length, text, part);
  length += part;
  sentence[length] = '\0';
  for (size_t at = start; at < length; at++) {
    if (ends_sentence(sentence, at, length)) {
      length = at + 1;
      sentence[length] = '\0';
      listing->sentence_ended = true;
      break;
    }
  }
}

static void end_comment(Listing* listing) { listing->in_comment = false; }

// ---- The listener
// -------------------------------------------------------------

static void file_started(Listener* self, const LoadedFile& file) {
  Listing* listing = reinterpret_cast<Listing*>(self);
  end_comment(listing);
  if (!make_room(&listing->files, &listing->file_room, listing->file_count)) {
    run_err(listing->load, kNoMemory);
  }
  int index = static_cast<int>(listing->file_count);
  listing->files[index] = copy_text(listing, file.path, strlen(file.path));
  listing->file_count++;
  listing->file_at[file.depth] = index;
  if (file.depth == 0) return;
  if (!make_room(&listing->includes, &listing->include_room,
                 listing->include_count)) {
    run_err(listing->load, kNoMemory);
  }
  listing->includes[listing->include_count++] = {
      index, {listing->file_at[file.depth - 1], file.including_line}};
}

static void line_loaded(Listener* self, const LoadedLine& line) {
  Listing* listing = reinterpret_cast<Listing*>(self);
  if (line.variable >= 0) {
    listing->variables[line.variable] = {listing->file_at[line.depth],
                                         line.number};
  }
  if (line.kind == kTaskHeader) {
    size_t indent = indentation(line);
    if (listing->in_comment && listing->sentence_length > 0 &&
        indent == listing->indent_length &&
        memcmp(listing->indent, line.read, indent) == 0) {
      listing->descriptions[line.task] =
          copy_text(listing, listing->sentence, listing->sentence_length);
    }
    end_comment(listing);
  } else if (comment_only(line)) {
    add_comment_line(listing, line);
  } else {
    end_comment(listing);
  }
}

static void file_ended(Listener* self, const LoadedFile&) {
  end_comment(reinterpret_cast<Listing*>(self));
}

Listing* start_listing(Load* load) {
  Listing* listing = static_cast<Listing*>(calloc(1, sizeof(Listing)));
  if (!listing) return nullptr;
  // hears is left out: a comment line that changes nothing may describe a
  // task.
  listing->listener.file_started = file_started;
  listing->listener.line_loaded = line_loaded;
  listing->listener.file_ended = file_ended;
  listing->load = load;
  for (Place& place : listing->variables) place = {-1, 0};
  return listing;
}

Listener* listing_listener(Listing* listing) { return &listing->listener; }

void end_listing(Listing* listing) {
  if (!listing) return;
  for (size_t i = 0; i < listing->file_count; i++) free(listing->files[i]);
  free(listing->files);
  free(listing->includes);
  for (char* description : listing->descriptions) free(description);
  free(listing);
}

const char* task_description(const Listing* listing, int task) {
  return listing->descriptions[task];
}

// ---- Text
// ---------------------------------------------------------------------

// A run finds the first task of a name; the others never run.
static bool listed(const Load* load, int task) {
  return is_task(load, load->gTasks[task].name) == task;
}

// Columns on a terminal, near enough: a character is one whatever its
// bytes.
static size_t columns(const char* text) {
  size_t count = 0;
  for (; *text; text++) {
    if ((static_cast<unsigned char>(*text) & 0xC0) != 0x80) count++;
  }
  return count;
}

void print_listing(const Listing* listing) {
  const Load* load = listing->load;
  size_t width = 0;
  for (int i = 0; i < load->gTasksCount; i++) {
    size_t name = columns(load->gTasks[i].name);
    if (listed(load, i) && listing->descriptions[i] && name > width) {
      width = name;
    }
  }
  static const char kBlanks[TASK_NAME_SIZE + 1] =
      "                                ";
  static_assert(sizeof kBlanks - 1 >= TASK_NAME_SIZE - 1, "pads any name");
  for (int i = 0; i < load->gTasksCount; i++) {
    if (!listed(load, i)) continue;
    const char* name = load->gTasks[i].name;
    const char* description = listing->descriptions[i];
    if (description) {
      const char* pad = kBlanks + sizeof kBlanks - 1 - (width - columns(name));
      out("%s%s  # %s\n", name, pad, description);
    } else {
      out("%s\n", name);
    }
  }
}

// ---- JSON
// -----------------------------------------------------------------------

// What the document writes waits here, and goes out through out.
static char gJson[1024];
static size_t gJsonLength;

static void flush_json() {
  gJson[gJsonLength] = '\0';
  out("%s", gJson);
  gJsonLength = 0;
}

static void put(const char* text, size_t length) {
  while (length > 0) {
    if (gJsonLength == sizeof gJson - 1) flush_json();
    size_t part = sizeof gJson - 1 - gJsonLength;
    if (part > length) part = length;
    memcpy(gJson + gJsonLength, text, part);
    gJsonLength += part;
    text += part;
    length -= part;
  }
}

static void put(const char* text) { put(text, strlen(text)); }

static void put_number(int64_t number) {
  char digits[24];
  put(digits, format_into(digits, sizeof digits, "%" PRId64, number));
}

// The length of the well-formed UTF-8 sequence at text, or, negated, that
// of its longest start that no sequence completes (at least 1 byte), which
// becomes one U+FFFD.
static int sequence_at(const unsigned char* text) {
  Utf8Lead lead = utf8_lead(text[0]);
  if (lead.length == 0) return -1;
  if (lead.length > 1 && (text[1] < lead.low || text[1] > lead.high)) {
    return -1;
  }
  for (int i = 2; i < lead.length; i++) {
    if (text[i] < 0x80 || text[i] > 0xBF) return -i;
  }
  return lead.length;
}

// A JSON string of a text, or null for nullptr.
static void put_string(const char* text) {
  if (!text) {
    put("null");
    return;
  }
  put("\"");
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  while (*at) {
    unsigned char c = *at;
    if (c == '"' || c == '\\') {
      char escaped[2] = {'\\', static_cast<char>(c)};
      put(escaped, 2);
      at++;
    } else if (c < 0x20) {
      static const char kShort[] = "btnvfr";  // \b \t \n, then \f \r
      char escaped[7];
      if (c >= '\b' && c <= '\r' && c != '\v') {
        escaped[0] = '\\';
        escaped[1] = kShort[c - '\b'];
        put(escaped, 2);
      } else {
        static const char kHex[] = "0123456789abcdef";
        memcpy(escaped, "\\u00", 4);
        escaped[4] = kHex[c >> 4];
        escaped[5] = kHex[c & 15];
        put(escaped, 6);
      }
      at++;
    } else {
      int length = sequence_at(at);
      if (length > 0) {
        put(reinterpret_cast<const char*>(at), static_cast<size_t>(length));
        at += length;
      } else {
        put("\xEF\xBF\xBD");  // U+FFFD
        at += -length;
      }
    }
  }
  put("\"");
}

static void put_place(const Listing* listing, const Place& place) {
  put(", \"file\": ");
  if (place.file < 0) {
    put("null, \"line\": null");
    return;
  }
  put_string(listing->files[place.file]);
  put(", \"line\": ");
  put_number(place.line);
}

static void put_task(const Listing* listing, int index) {
  const Task& task = listing->load->gTasks[index];
  put("    {\"name\": ");
  put_string(task.name);
  put(", \"description\": ");
  put_string(listing->descriptions[index]);
  put(", \"file\": ");
  put_string(task.path);
  put(", \"line\": ");
  put_number(task.first_line - 1);
  put(", \"body\": [");
  for (int k = 0; k < task.line_count; k++) {
    put(k ? ", {\"line\": " : "{\"line\": ");
    put_number(task.first_line + k);
    put(", \"command\": ");
    Command command = classify_body_line(task.lines[k]).command;
    put_string(command == kCommandCount ? nullptr : kCommandWords[command]);
    put(", \"text\": ");
    put_string(task.lines[k]);
    put("}");
  }
  put("]}");
}

void print_listing_json(const Listing* listing, const char* path) {
  const Load* load = listing->load;
  put("{\n  \"version\": 1,\n  \"file\": ");
  put_string(path);
  // Each task, variable and include takes a line of its own, which starts
  // with its name or path: a shell reads the names line by line.
  put(",\n  \"tasks\": [");
  const char* separator = "\n";
  for (int i = 0; i < load->gTasksCount; i++) {
    if (!listed(load, i)) continue;
    put(separator);
    put_task(listing, i);
    separator = ",\n";
  }
  put(*separator == ',' ? "\n  ],\n  \"variables\": ["
                        : "],\n  \"variables\": [");
  separator = "\n";
  for (int i = 0; i < load->gGlobalVarsCount; i++) {
    const Variable& variable = load->gGlobalVariables[i];
    // The first definition of a name wins; the others are never used.
    if (get_variable_value(load, variable.name) != variable.value) continue;
    put(separator);
    put("    {\"name\": ");
    put_string(variable.name);
    put(", \"value\": ");
    put_string(variable.value);
    put_place(listing, listing->variables[i]);
    put("}");
    separator = ",\n";
  }
  put(*separator == ',' ? "\n  ],\n  \"includes\": ["
                        : "],\n  \"includes\": [");
  separator = "\n";
  for (size_t i = 0; i < listing->include_count; i++) {
    const Include& include = listing->includes[i];
    put(separator);
    put("    {\"path\": ");
    put_string(listing->files[include.path]);
    put_place(listing, include.at);
    put("}");
    separator = ",\n";
  }
  put(*separator == ',' ? "\n  ]\n}\n" : "]\n}\n");
  flush_json();
}
