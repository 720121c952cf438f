#include "yz/base/object.h"

#include <cstring>

namespace {

// Constant-initialised, so it is valid before any record's constructor runs,
// whatever order the source files' static objects are built in.
constinit const MRuntimeClass* g_first_class = nullptr;

}  // namespace

MRuntimeClass::MRuntimeClass(const char* name, std::size_t object_size, Factory factory,
                             const MRuntimeClass* base) noexcept
    : name_(name), object_size_(object_size), factory_(factory), next_(g_first_class), base_(base) {
  g_first_class = this;
}

MRuntimeClass::~MRuntimeClass() = default;

const MRuntimeClass* MRuntimeClass::GetFirst() noexcept { return g_first_class; }

const MRuntimeClass* MRuntimeClass::Find(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  for (const MRuntimeClass* c = g_first_class; c != nullptr; c = c->next_) {
    if (std::strcmp(c->name_, name) == 0) return c;
  }
  return nullptr;
}

const MRuntimeClass MObject::kRuntimeClass("MObject", sizeof(MObject),
                                           &MRuntimeClass::Create<MObject>, nullptr);

MObject::~MObject() = default;
