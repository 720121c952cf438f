/*
 * Gives the bind error its text and implements Attach, which refuses a second section before
 * entering anything.
 */
#include "yz/section/section.h"

const char* YZSectionBindError::what() const noexcept {
  return "<YZLocalSection::Attach>重复绑定一个临界区对象";
}

void YZLocalSection::Attach(YZCriticalSection* section) {
  if (section_) throw YZSectionBindError();
  section_ = section;
  if (section_) section_->Enter();
}
