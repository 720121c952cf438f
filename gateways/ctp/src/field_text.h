// The field texts live in the shared gateway library; the CTP code keeps
// calling them by their yz::ctp names.
#pragma once

#include "yz/gateway/common/field_text.h"

namespace yz::ctp {
using yz::gateway::AppendTextGbk;
using yz::gateway::CompareNoCase;
using yz::gateway::CopyText;
using yz::gateway::CopyTextGbk;
using yz::gateway::FieldText;
using yz::gateway::GbkCutLength;
using yz::gateway::SameNoCase;
}  // namespace yz::ctp
