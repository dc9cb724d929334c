// The URL value every layer passes around (parsed, normalised by Boost.URL).
#pragma once

#include <boost/url/url.hpp>

namespace ambrel::base {

using Url = boost::urls::url;

}  // namespace ambrel::base
