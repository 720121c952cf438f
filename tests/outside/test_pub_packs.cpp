// The pack classes as YZTradePub constructs them, in both editions: the
// layout the callers' own pack operations rely on, those operations run on
// such objects, and the outside destructors freeing what they allocated
// (the ASan build reports any leak or foreign free).
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include <YZTradePub.h>
#include <yz/pack/frame.h>

namespace YZ_TEST_UNIT {

struct Hub {
  static constexpr int kTableStep = 1024;
  using Pack = yz::pack::hub::CYZPack;
  using Send = yz::pack::hub::CYZPackSend;
  using Bin = yz::pack::hub::CYZPackSendBin;
  using Package = yz::pack::hub::CPackage;
  using SendPackage = yz::pack::hub::CSendPackage;
  using PackageBase = yz::pack::hub::CPackageBase;
  static int Unpack(const char* b, int n, yz::pack::PackageInfo* i, Package* p) {
    return yz::pack::hub::UnPackage(b, n, i, p);
  }
};

struct Gw {
  static constexpr int kTableStep = 128;
  using Pack = yz::pack::gw::CYZPack;
  using Send = yz::pack::gw::CYZPackSend;
  using Bin = yz::pack::gw::CYZPackSendBin;
  using Package = yz::pack::gw::CPackage;
  using SendPackage = yz::pack::gw::CSendPackage;
  using PackageBase = yz::pack::gw::CPackageBase;
  static int Unpack(const char* b, int n, yz::pack::PackageInfo* i, Package* p) {
    return yz::pack::gw::UnPackage(b, n, i, p);
  }
};

template <class E>
class PubPacks : public ::testing::Test {};
using Editions = ::testing::Types<Hub, Gw>;
TYPED_TEST_SUITE(PubPacks, Editions);

// Storage full of garbage, so that a field the constructor leaves unset shows.
template <class T>
struct Dirty {
  alignas(T) unsigned char bytes[sizeof(T)];
  Dirty() { std::memset(bytes, 0xA5, sizeof(bytes)); }
  T* Make() { return new (bytes) T; }
};

// Size of a class that is a table pointer followed by a base of n bytes.
constexpr std::size_t AfterTable(std::size_t n) {
  return (sizeof(void*) + n + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}

template <class Package>
void ExpectEmptyPack(const Package& p) {
  const auto* d = p.GetData();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_StartLine.GetLength(), 0);
  EXPECT_EQ(d->m_StartLine.GetCapacity(), 1024);
  EXPECT_STREQ(d->m_StartLine.GetText(), "");
  EXPECT_EQ(d->m_FieldLine.GetLength(), 0);
  EXPECT_EQ(d->m_FieldLine.GetCapacity(), 1024);
  EXPECT_EQ(d->m_RecordLines.GetLength(), 0);
  EXPECT_EQ(d->m_RecordLines.GetCapacity(), 1024);
  EXPECT_EQ(d->m_RecordLines.Current().GetLength(), 0);
  EXPECT_EQ(p.GetRecordCount(), 0);
  EXPECT_EQ(p.GetCurrentRecord(), -1);
  EXPECT_EQ(p.GetFieldCount(), 0);
  EXPECT_EQ(std::string(p.GetKey(), 9), std::string(9, '\0'));
}

template <class Base>
void ExpectFreshBase(const Base& b) {
  const auto* d = b.GetBaseData();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FuncID, 0);
  EXPECT_EQ(d->ReqNum, 0);
  EXPECT_EQ(d->ConID, 0u);
  EXPECT_EQ(d->ErrCode, 0);
  EXPECT_EQ(std::string(d->ErrMsg, sizeof(d->ErrMsg)), std::string(sizeof(d->ErrMsg), '\0'));
  EXPECT_EQ(d->CompressThreshold, 256);
  EXPECT_EQ(d->Packages.GetCount(), 0);
  EXPECT_EQ(d->Packages.GetElemSize(), 1);
  EXPECT_EQ(d->Packages.GetCapacity(), 8191);
  EXPECT_EQ(d->Packages.GetAllocated(), 8191);
}

TYPED_TEST(PubPacks, ConstructorsGiveTheLayoutsOfTheBases) {
  using E = TypeParam;
  // Each class is its base after the pointer to the table of virtual
  // operations, and nothing more.
  static_assert(sizeof(typename E::Pack) == AfterTable(sizeof(typename E::Package)));
  static_assert(sizeof(typename E::Send) == AfterTable(sizeof(typename E::SendPackage)));
  static_assert(sizeof(typename E::Bin) == AfterTable(sizeof(typename E::PackageBase)));

  Dirty<typename E::Pack> a;
  auto* pack = a.Make();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(static_cast<typename E::Package*>(pack)), a.bytes + sizeof(void*));
  ExpectEmptyPack(*pack);
  // The record table starts at the edition's step.
  EXPECT_EQ(pack->GetData()->m_RecordLines.Table().GetCapacity(), E::kTableStep);
  std::destroy_at(pack);

  Dirty<typename E::Send> b;
  auto* send = b.Make();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(static_cast<typename E::Package*>(send)), b.bytes + sizeof(void*));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(static_cast<typename E::PackageBase*>(send)),
            b.bytes + sizeof(void*) + sizeof(typename E::Package));
  ExpectEmptyPack(*send);
  ExpectFreshBase(*send);
  std::destroy_at(send);

  Dirty<typename E::Bin> c;
  auto* bin = c.Make();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(static_cast<typename E::PackageBase*>(bin)), c.bytes + sizeof(void*));
  ExpectFreshBase(*bin);
  std::destroy_at(bin);
}

TYPED_TEST(PubPacks, OwnOperationsWorkOnOutsideObjectsAndTheOutsideDestructorFrees) {
  using E = TypeParam;
  // Big enough that every line, the record table and the package buffer are
  // reallocated by the caller's code before the outside destructor runs.
  auto send = std::make_unique<typename E::Send>();
  send->SetHead(1296, 7, 42);
  send->SetHeadInt("PushDataFlag", 1);
  const std::string name(300, 'n');
  for (int r = 0; r < 2000; ++r) {
    send->NewRecord();
    send->SetFieldInt("No", r);
    send->SetFieldText("Name", (name + "|" + std::to_string(r)).c_str());
    ASSERT_EQ(send->AddRecord(), r);
  }
  int length = 0;
  char* bytes = send->GetPackages(length);
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(length, 8191);
  EXPECT_GT(send->GetBaseData()->Packages.GetAllocated(), 8191);

  // Every package back into a received pack made outside, record by record.
  auto recv = std::make_unique<typename E::Pack>();
  int offset = 0;
  int next = 0;
  char value[512];
  while (offset < length) {
    yz::pack::PackageInfo info{};
    ASSERT_EQ(E::Unpack(bytes + offset, length - offset, &info, recv.get()), 1);
    EXPECT_EQ(info.FuncID, 1296);
    EXPECT_EQ(info.ReqNum, 7);
    for (int r = recv->MoveFirst(); r >= 0; r = recv->MoveNext(), ++next) {
      ASSERT_EQ(recv->GetFieldInt("No"), next);
      recv->GetFieldValue("Name", value, sizeof(value));
      EXPECT_EQ(std::string(value), name + "|" + std::to_string(next));
    }
    offset += info.Total;
  }
  EXPECT_EQ(next, 2000);

  // A binary sender made outside frames its body with the caller's code.
  typename E::Bin bin;
  bin.SetFuncID(0);
  int binLength = 0;
  const char body[] = "\x00\x01\x02";
  char* framed = bin.GetBinPackages(body, 3, binLength);
  ASSERT_NE(framed, nullptr);
  EXPECT_EQ(binLength, 16 + 3);
  EXPECT_EQ(framed[0], '!');
}

// The plug-ins derive their request packs from CYZPack with a virtual
// destructor of their own; such a class builds and is freed through a
// pointer to the outside class.
template <class Pack>
struct RequestPack : Pack {
  ~RequestPack() override = default;
};

TYPED_TEST(PubPacks, DerivedPackIsFreedThroughTheOutsideClass) {
  using E = TypeParam;
  typename E::Pack* p = new RequestPack<typename E::Pack>;
  p->SetText("A=1|\nF|G|\nx|y|\n\n");
  ASSERT_EQ(p->GetRecordCount(), 1);
  char value[8];
  EXPECT_STREQ(p->GetFieldValue("g", value, sizeof(value)), "y");
  delete p;
}

}  // namespace
