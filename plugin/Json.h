// JSON text in and out: parsing with an explicit length and formatted printing with the
// system's own number rule, the same in every locale and with every cJSON version.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ka
{
namespace json
{

// Frees a cJSON tree.
struct Deleter
{
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
// An owned cJSON tree.
using Ptr = std::unique_ptr<cJSON, Deleter>;

// Parses the bytes (not necessarily zero-terminated) as one JSON value; null when they are not
// UTF-8 (with a message on the debug stream), do not parse, or anything but white space follows
// the value.
Ptr parse(const char* bytes, std::size_t length);

// A number as text: "%d" when it is integral and within the int range, else "%.0f" when it is
// integral, else "%e" when its magnitude is below 1e-6 or above 1e9, else "%f"; the decimal
// point is always ".". NaN and the infinities, which JSON cannot hold, print as "null".
std::string formatNumber(double value);

// The value as formatted JSON text: objects with one member a line, indented by tabs, a tab
// after each ':', arrays on one line with ", " between the elements, "\n" line ends and no
// final line end.
std::string print(const cJSON* item);

// The member of the object whose name matches without regard to ASCII case; null when the
// object is null or has none.
const cJSON* findMember(const cJSON* object, const char* name);

} // namespace json
} // namespace ka
