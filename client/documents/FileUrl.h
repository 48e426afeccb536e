// fileUrl: a local path as a file URL, every byte outside the unreserved set and '/'
// percent-encoded, so spaces, '#', '%' and non-ASCII names (UTF-8) survive. A pure function.
#pragma once

#include <string>
#include <string_view>

namespace documents {

std::string fileUrl(std::string_view absolutePath);

}  // namespace documents
