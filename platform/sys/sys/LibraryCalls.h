#pragma once
// The calls of shared libraries a layer loads when it first needs them,
// instead of linking them: a library linked into a program is loaded,
// relocated and initialised at every start of it, with whatever libraries
// it brings, even by runs that never call it.

#include <initializer_list>
#include <vector>

namespace plat {

class LibraryCalls {
 public:
  // Loads each library named (by the name the dynamic loader knows it by),
  // for the rest of the run.
  explicit LibraryCalls(std::initializer_list<const char*> libraries);

  // Sets CALL to the function NAME of the first library that has it, or to
  // nullptr.
  template <class F>
  void find(F& call, const char* name) {
    call = reinterpret_cast<F>(lookUp(name));
    if (call == nullptr) complete_ = false;
  }

  // Whether every library loaded and every call looked for was found.
  bool complete() const { return complete_; }

  // The table of calls that `fill(calls, table)` finds in LIBRARIES, or
  // nullptr where one of them is missing. Kept for the rest of the run:
  // called once per table, from the initialiser of a function's static.
  template <class Table, class Fill>
  static const Table* load(std::initializer_list<const char*> libraries, Fill fill) {
    LibraryCalls calls(libraries);
    static Table table;
    fill(calls, table);
    return calls.complete() ? &table : nullptr;
  }

 private:
  void* lookUp(const char* name) const;

  std::vector<void*> handles_;
  bool complete_ = true;
};

}  // namespace plat
