// The freed-block search: while a FreedBlockWatch lives, every heap block
// freed in the process, on any thread and however (free, operator delete in
// any form, the old block of a realloc that moves), is searched for a list of
// texts.  The program's free and realloc take the place of the C library's
// in every module (under AddressSanitizer its free hook does the search), so
// a program includes this header from one source only and runs alone.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace yz::test::freed_blocks {

// The texts searched for; set before the watch starts, read only while on.
inline const std::vector<std::string>* g_texts = nullptr;
inline std::atomic<bool> g_watching{false};
inline std::atomic<int> g_hits{0};
// The first hits: which text, in a block of what size.
struct Hit {
  std::atomic<int> text{-1};
  std::atomic<std::size_t> size{0};
};
inline std::array<Hit, 8> g_first_hits;

// A block about to be freed: counted when it holds a text.
inline void NoteFreed(const void* block, std::size_t size) noexcept {
  if (!block || !g_watching.load(std::memory_order_acquire)) return;
  const std::string_view bytes(static_cast<const char*>(block), size);
  for (std::size_t i = 0; i < g_texts->size(); ++i) {
    if (bytes.find((*g_texts)[i]) == std::string_view::npos) continue;
    const int n = g_hits.fetch_add(1);
    if (n < static_cast<int>(g_first_hits.size())) {
      g_first_hits[static_cast<std::size_t>(n)].size = size;
      g_first_hits[static_cast<std::size_t>(n)].text = static_cast<int>(i);
    }
    return;
  }
}

}  // namespace yz::test::freed_blocks

#if defined(__SANITIZE_ADDRESS__)
#define YZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YZ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(YZ_ADDRESS_SANITIZER)
// The address sanitizer owns malloc and free: its free hook runs before the
// block is poisoned.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
namespace yz::test::freed_blocks {
inline void OnMalloc(const volatile void*, std::size_t) {}
inline void OnFree(const volatile void* block) {
  if (block && g_watching.load(std::memory_order_acquire))
    NoteFreed(const_cast<const void*>(block), __sanitizer_get_allocated_size(block));
}
inline const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
}  // namespace yz::test::freed_blocks
#else
// This program's free and realloc, over the C library's allocator, take the
// place of its own in every module (operator delete calls free).
extern "C" void __libc_free(void*);
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void free(void* block) noexcept {
  if (block) yz::test::freed_blocks::NoteFreed(block, malloc_usable_size(block));
  __libc_free(block);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (!block || size == 0 || size <= malloc_usable_size(block)) return __libc_realloc(block, size);
  void* moved = __libc_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, malloc_usable_size(block));
  free(block);
  return moved;
}
namespace yz::test::freed_blocks {
inline const bool g_hooked = true;
}  // namespace yz::test::freed_blocks
#endif

namespace yz::test {

// Searches the blocks freed for the texts while it lives; everything the
// test holds itself is made before it and freed after it.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(const std::vector<std::string>& texts) {
    freed_blocks::g_texts = &texts;
    freed_blocks::g_watching.store(true, std::memory_order_release);
  }
  ~FreedBlockWatch() { freed_blocks::g_watching.store(false, std::memory_order_release); }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  // Whether the program's frees are watched at all.
  static bool Hooked() { return freed_blocks::g_hooked; }
};

// A secret as a pack of type Pack stores it enciphered (SetFieldEncrypt,
// under no key): its Base64 text without the padding, whose '=' the stored
// form escapes, so that the text is found in the stored form too.
template <class Pack>
std::string EncipheredText(const char* secret) {
  Pack pack;
  pack.NewRecord();
  pack.SetFieldEncrypt("P", secret);
  pack.AddRecord();
  pack.MoveFirst();
  char text[256] = {};
  pack.GetFieldValue("P", text, sizeof text);
  std::string value = text;
  while (!value.empty() && value.back() == '=') value.pop_back();
  return value;
}

// No freed block held one of texts (the list the watch searched for): each
// of the first hits is a failure of its own, with its text and block size.
inline void ExpectNoFreedBlockHeld(const std::vector<std::string>& texts) {
  const int hits = freed_blocks::g_hits.load();
  for (int i = 0; i < hits && i < static_cast<int>(freed_blocks::g_first_hits.size()); ++i) {
    const freed_blocks::Hit& hit = freed_blocks::g_first_hits[static_cast<std::size_t>(i)];
    ADD_FAILURE() << "a freed block of " << hit.size.load() << " bytes held "
                  << texts.at(static_cast<std::size_t>(hit.text.load()));
  }
  EXPECT_EQ(hits, 0);
}

}  // namespace yz::test
