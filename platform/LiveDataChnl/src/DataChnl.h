// The two channel objects of the library, as the data-channel interface
// presents them; the work is done by the Manager.
#pragma once

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"

namespace livedatachnl {

DataChnl::IDataChnl* ChannelObject(uint8_t channel);

}  // namespace livedatachnl
