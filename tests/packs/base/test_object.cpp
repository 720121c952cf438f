/*
 * Checks the runtime class registry and its factory. Records of the classes named here are found
 * by their own names. Walking the chain from GetFirst through GetNext meets each name once, and
 * only MObject's record has no base. CreateObject on a found record gives an object that reports
 * that record. A subclass with no record of its own reports its base's record through the virtual
 * GetRuntimeClass.
 */
#include "yz/base/object.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "yz/base/counter.h"
#include "yz/base/datetime.h"
#include "yz/base/lzw.h"

namespace YZ_TEST_UNIT {

// Not registered: inherits its base's record.
class Unregistered : public MCounter {};

TEST(Object, RecordsAndRegistry) {
  // A static library links a class's record with the class: name them here.
  const MRuntimeClass* linked[] = {&MDateTime::kRuntimeClass, &MLZW4096::kRuntimeClass, &MCounter::kRuntimeClass};
  for (const MRuntimeClass* c : linked) EXPECT_EQ(MRuntimeClass::Find(c->GetName()), c);
  std::set<std::string> names;
  for (const MRuntimeClass* c = MRuntimeClass::GetFirst(); c; c = c->GetNext()) {
    EXPECT_TRUE(names.insert(c->GetName()).second) << c->GetName() << " twice";
    if (std::string(c->GetName()) == "MObject") {
      EXPECT_EQ(c->GetBase(), nullptr);
    } else {
      ASSERT_NE(c->GetBase(), nullptr) << c->GetName();
    }
  }
  for (const char* n : {"MObject", "MCounter", "MDateTime", "MLZW4096"}) EXPECT_EQ(names.count(n), 1u) << n;
  const MRuntimeClass* dt = MRuntimeClass::Find("MDateTime");
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->GetBase(), &MObject::kRuntimeClass);
  // The record's object size must equal sizeof the class it describes.
  EXPECT_EQ(dt->GetObjectSize(), sizeof(MDateTime));
  EXPECT_EQ(MRuntimeClass::Find("NoSuchClass"), nullptr);
}

TEST(Object, FactoryAndVirtualRecord) {
  std::unique_ptr<MObject> o(MRuntimeClass::Find("MCounter")->CreateObject());
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->GetRuntimeClass()->GetName(), "MCounter");
  auto* counter = dynamic_cast<MCounter*>(o.get());
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(counter->IsZero());
  Unregistered u;
  const MObject& as_object = u;
  EXPECT_EQ(as_object.GetRuntimeClass(), &MCounter::kRuntimeClass);
  MObject plain;
  EXPECT_STREQ(plain.GetRuntimeClass()->GetName(), "MObject");
}

}  // namespace
