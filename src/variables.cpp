// variables.cpp: NAME = VALUE definitions and $(NAME) expansion.
#include "variables.h"

#include <cstdint>
#include <cstring>

#include "report.h"
#include "text.h"

// The index of first definitions (Load::variable_slots) makes a reference
// cost the same with 200 variables as with 2: a large file spends most of
// its references' time here otherwise. At most 200 of the 512 slots are
// taken, which keeps the probe runs short.
constexpr int kIndexSlots = kVariableSlots;
static_assert(kIndexSlots >= 2 * MAX_VARIABLES, "probe runs stay short");
static_assert((kIndexSlots & (kIndexSlots - 1)) == 0, "a power of two");

// FNV-1a: a few instructions a byte, and names are short.
static uint32_t hash_name(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name; name++) {
    hash ^= static_cast<unsigned char>(*name);
    hash *= 16777619u;
  }
  return hash;
}

// The slot of name's first definition, or the free slot where it goes.
static uint32_t find_slot(const Load* load, const char* name) {
  for (uint32_t i = hash_name(name);; i++) {
    uint32_t at = i & (kIndexSlots - 1);
    uint16_t slot = load->variable_slots[at];
    if (slot == 0 || strcmp(load->gGlobalVariables[slot - 1].name, name) == 0) {
      return at;
    }
  }
}

void clear_variables(Load* load) {
  load->gGlobalVarsCount = 0;
  memset(load->variable_slots, 0, sizeof load->variable_slots);
}

DefinitionFault read_definition(const char* text, const char* equals,
                                Definition* definition) {
  const char* name = text;
  while (name < equals && is_whitespace(*name)) name++;
  const char* name_end = equals;
  while (name_end > name && is_whitespace(name_end[-1])) name_end--;
  // The value keeps its trailing blanks, even those before a cut comment.
  const char* value = equals + 1;
  while (is_whitespace(*value)) value++;
  *definition = {name, static_cast<size_t>(name_end - name), value,
                 strlen(value)};
  if (name == name_end) return kEmptyName;
  if (definition->name_length >= VAR_NAME_SIZE) return kNameTooLong;
  if (definition->value_length >= VAR_VALUE_SIZE) return kValueTooLong;
  return kDefinitionRead;
}

// Stores a definition read well in the next entry; the caller has made sure
// there is one.
static void add_variable(Load* load, const Definition& definition) {
  Variable* variable = &load->gGlobalVariables[load->gGlobalVarsCount];
  memcpy(variable->name, definition.name, definition.name_length);
  variable->name[definition.name_length] = '\0';
  memcpy(variable->value, definition.value, definition.value_length);
  variable->value[definition.value_length] = '\0';
  // A later definition of a name takes an entry all the same, but the index
  // keeps pointing at the first.
  uint16_t* slot = &load->variable_slots[find_slot(load, variable->name)];
  if (*slot == 0) *slot = static_cast<uint16_t>(load->gGlobalVarsCount + 1);
  load->gGlobalVarsCount++;
}

int parse_variable_definition(Load* load, char* line) {
  char* equals = strchr(line, '=');
  if (!equals) return 0;
  if (load->gGlobalVarsCount == MAX_VARIABLES) {
    perr(load, "too many global variables.\n");
  }
  Definition definition;
  switch (read_definition(line, equals, &definition)) {
    case kDefinitionRead:
      break;
    case kEmptyName:
      run_err(load, "parse_variable_definition() (1)\n");
    case kNameTooLong:
      perr(load, "variable name too long.\n");
    case kValueTooLong:
      perr(load, "variable value too long.\n");
  }
  add_variable(load, definition);
  // Cutting the line after the name: a body line is stored as the text
  // before its '='.
  line[definition.name - line + definition.name_length] = '\0';
  return 1;
}

bool define_argument(Load* load, const char* argument) {
  const char* equals = strchr(argument, '=');
  if (!equals || load->gGlobalVarsCount == MAX_VARIABLES) return false;
  Definition definition;
  if (read_definition(argument, equals, &definition) != kDefinitionRead) {
    return false;
  }
  add_variable(load, definition);
  return true;
}

const char* get_variable_value(const Load* load, const char* name) {
  uint16_t slot = load->variable_slots[find_slot(load, name)];
  return slot ? load->gGlobalVariables[slot - 1].value : nullptr;
}

// strchr rather than strstr: the C library keeps strstr apart from the
// string functions every start of tovi touches anyway, and a page of code
// more costs a small run a tenth of its memory.
const char* find_reference(const char* text) {
  for (const char* dollar = strchr(text, '$'); dollar;
       dollar = strchr(dollar + 1, '$')) {
    if (dollar[1] == '(') return dollar;
  }
  return nullptr;
}

// Appends length bytes to the expansion result, which holds at most
// LINE_SIZE - 1 characters.
static bool append(char* out, size_t* used, const char* text, size_t length) {
  if (length > LINE_SIZE - 1 - *used) return false;
  memcpy(out + *used, text, length);
  *used += length;
  return true;
}

Expanded expand_text(const Load* load, const char* text, char* out,
                     Expansion* expansion, ReferenceNotes* notes) {
  const char** failed_at = &expansion->failed_at;
  if (notes) notes->count = 0;
  size_t used = 0;
  const char* in = text;
  for (const char* ref = find_reference(in); ref; ref = find_reference(in)) {
    *failed_at = in;
    if (!append(out, &used, in, ref - in)) return kExpandedTooLong;

    *failed_at = ref;
    const char* name_start = ref + 2;
    const char* name_end = name_start;
    while (*name_end != '\0' && *name_end != ')' &&
           name_end - name_start < VAR_NAME_SIZE - 1) {
      name_end++;
    }
    if (*name_end != ')') return kUnclosedReference;
    char name[VAR_NAME_SIZE];
    memcpy(name, name_start, name_end - name_start);
    name[name_end - name_start] = '\0';

    const char* value = get_variable_value(load, name);
    if (!value) return kUndefinedReference;
    // The value is not scanned again: a "$(" it brings in stays as it is.
    size_t to = used;
    if (!append(out, &used, value, strlen(value))) return kExpandedTooLong;
    if (notes && notes->count < MAX_REFERENCES) {
      notes->notes[notes->count++] = {
          static_cast<int>(ref - text), static_cast<int>(name_end + 1 - text),
          static_cast<int>(to), static_cast<int>(used)};
    }
    in = name_end + 1;
  }
  *failed_at = in;
  if (!append(out, &used, in, strlen(in))) return kExpandedTooLong;
  out[used] = '\0';
  expansion->length = used;
  return kExpandedWell;
}

void expand_noting(Load* load, char* text, ReferenceNotes* notes) {
  char result[LINE_SIZE];
  Expansion expansion;
  switch (expand_text(load, text, result, &expansion, notes)) {
    case kExpandedWell:
      memcpy(text, result, expansion.length + 1);
      return;
    case kUnclosedReference:
      perr(load, "missing closing ')' in variable\n");
    case kUndefinedReference: {
      // The name, for --check: the reference was closed within the limit.
      char name[VAR_NAME_SIZE];
      const char* start = expansion.failed_at + 2;
      size_t length = static_cast<size_t>(strchr(start, ')') - start);
      memcpy(name, start, length);
      name[length] = '\0';
      perr_about(load, "referenced an undefined variable\n", name, text);
    }
    case kExpandedTooLong:
      perr(load, "expanded line too long.\n");
  }
}

void process_variable_substitution(Load* load, char* text) {
  // Most lines hold no reference: leave them untouched.
  if (find_reference(text)) expand_noting(load, text, nullptr);
}
