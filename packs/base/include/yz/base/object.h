// Root of the base library's class tree and its runtime-class registry.
//
// Namespace rule for the whole base library (packs/base): its classes, the
// ones whose names begin with M (MObject, MErrorCode, MString, MLZW4096 ...),
// live in the global namespace under exactly those names, together with the
// package codec classes (PackageMLZW8192 ...) and the YZ_* macros below.
// Support types that are not M classes (codec policies, small helpers) live
// in namespace yz::base.  The two pack editions keep their own namespaces; a
// component that needs a class of the same name with other behaviour (the
// updater's MLZW4096 that fails with -1, the CTP plug-in's 32-bit MDateTime)
// declares it in its own namespace on top of the yz::base templates.
//
// Registering a class:
//
//   class MCounter : public MObject {
//     YZ_DECLARE_RUNTIME_CLASS(MCounter)
//    public:
//     ...
//   };
//   // in counter.cpp, at namespace scope:
//   YZ_IMPLEMENT_RUNTIME_CLASS(MCounter, MObject)
//
// The record is a static object of the class's own source file; it links
// itself into the registry during static initialisation (newest first, no
// lock) and is never unlinked.  A registered class must be default
// constructible, since its record carries a factory.  A class that is not
// registered inherits the record of its nearest registered base.
//
// The registry sees only the classes that are linked in.  yzbase is a static
// library, so the linker takes an object file only when something in the
// program refers to it: a class whose file the linker leaves out has no
// record, and Find does not know its name.  A program that creates classes
// by name only must refer to each of them (for example to its kRuntimeClass).
#pragma once

#include <cstddef>
#include <new>

class MObject;

class MRuntimeClass {
 public:
  using Factory = MObject* (*)();

  // Links the record at the head of the process-wide registry.  `base` is
  // null only for MObject itself.
  MRuntimeClass(const char* name, std::size_t object_size, Factory factory,
                const MRuntimeClass* base) noexcept;
  virtual ~MRuntimeClass();
  MRuntimeClass(const MRuntimeClass&) = delete;
  MRuntimeClass& operator=(const MRuntimeClass&) = delete;

  const char* GetName() const noexcept { return name_; }
  std::size_t GetObjectSize() const noexcept { return object_size_; }
  const MRuntimeClass* GetBase() const noexcept { return base_; }
  const MRuntimeClass* GetNext() const noexcept { return next_; }

  // A new default-constructed object owned by the caller (delete it through
  // MObject's virtual destructor), or null when memory is exhausted.  An
  // exception from the constructor goes on to the caller, the memory freed.
  MObject* CreateObject() const { return factory_(); }

  // The newest record of the registry; walk on with GetNext().
  static const MRuntimeClass* GetFirst() noexcept;
  // The record whose name equals `name` (byte-wise), or null.
  static const MRuntimeClass* Find(const char* name) noexcept;

  template <class T>
  static MObject* Create() {
    return new (std::nothrow) T();
  }

 private:
  const char* name_;
  std::size_t object_size_;
  Factory factory_;
  const MRuntimeClass* next_;
  const MRuntimeClass* base_;
};

// Declares the class's record and its GetRuntimeClass override.  Leaves the
// class body in public access; open the next section with its own access label.
#define YZ_DECLARE_RUNTIME_CLASS(cls)     \
 public:                                  \
  static const MRuntimeClass kRuntimeClass; \
  const MRuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

// Defines the record; `base` is the registered base class.
#define YZ_IMPLEMENT_RUNTIME_CLASS(cls, base)                                            \
  const MRuntimeClass cls::kRuntimeClass(#cls, sizeof(cls), &MRuntimeClass::Create<cls>, \
                                         &base::kRuntimeClass);

class MObject {
 public:
  static const MRuntimeClass kRuntimeClass;

  MObject() = default;
  virtual ~MObject();
  virtual const MRuntimeClass* GetRuntimeClass() const { return &kRuntimeClass; }

 protected:
  MObject(const MObject&) = default;
  MObject& operator=(const MObject&) = default;
};
