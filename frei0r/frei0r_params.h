#pragma once
// The plugin's parameters as a frei0r host sees them: the same table in the
// same order, in frei0r's types. Standard values stay doubles in 0..1; an
// option with two elements becomes a boolean (on = the second element); other
// options become strings holding an element name, or its index as a number.
#include <string>
#include <vector>

class FxPlugin;

struct Frei0rParam {
  std::string name;
  int type = 0;  // F0R_PARAM_BOOL, F0R_PARAM_DOUBLE or F0R_PARAM_STRING
  std::string explanation;
  std::vector<std::string> optionNames;  // string parameters
};

// Built once from the plugin's own table; safe from any thread.
const std::vector<Frei0rParam>& frei0rParams();

// Stores a host value, converted and clamped as the plugin's own parameter
// would be. A value that means nothing (NaN, an unknown name, a null string)
// is refused: the old value stays, the return is false.
bool setFrei0rParam(FxPlugin& plugin, int index, const void* value);

// Writes the current value in the parameter's frei0r type. String values point
// into the table and stay valid while the module is loaded.
void getFrei0rParam(FxPlugin& plugin, int index, void* value);
