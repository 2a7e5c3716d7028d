// JSON parsing with an explicit length and the formatted printer with the system's number rule.
#include "plugin/Json.h"

#include "core/Text.h"
#include "core/TextStream.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace ka
{
namespace json
{

namespace
{

bool isTrailingFiller(char c)
{
    // White space, and the zero bytes some hosts keep after a chunk's text.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// Writes the value in the given format and precision. The widest finite double in fixed form with
// no fraction has 309 digits and a sign, so 400 bytes hold every call made here. When to_chars
// reports an error, nothing is appended.
void appendFormatted(std::string& out, double value, std::chars_format format, int precision)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
    if (result.ec == std::errc()) out.append(buffer, result.ptr);
}

void printString(std::string& out, const char* text)
{
    out += '"';
    if (text != nullptr)
    {
        for (const char* p = text; *p != '\0'; ++p)
        {
            // Read as unsigned so that the bytes of multibyte UTF-8 sequences (0x80 and up) are
            // copied as they are, instead of being taken for control characters below 32.
            const auto c = static_cast<unsigned char>(*p);
            switch (c)
            {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 32)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                }
                else
                    out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void printValue(std::string& out, const cJSON* item, int depth)
{
    // The mask keeps cJSON's type bits and drops the flags it stores above them, such as the
    // reference and constant-string marks.
    switch (item->type & 0xFF)
    {
    case cJSON_False:
        out += "false";
        break;
    case cJSON_True:
        out += "true";
        break;
    case cJSON_NULL:
        out += "null";
        break;
    case cJSON_Number:
        out += formatNumber(item->valuedouble);
        break;
    case cJSON_String:
        printString(out, item->valuestring);
        break;
    case cJSON_Raw:
        if (item->valuestring != nullptr) out += item->valuestring;
        break;
    // Elements keep the array's depth, so an object inside an array indents its members one tab
    // deeper than the line the array is on.
    case cJSON_Array:
        out += '[';
        for (const cJSON* element = item->child; element != nullptr; element = element->next)
        {
            printValue(out, element, depth);
            if (element->next != nullptr) out += ", ";
        }
        out += ']';
        break;
    case cJSON_Object:
        // At depth 0, {"a":1} prints as three lines: "{", then a tab, "a", ':', a tab and 1, then
        // "}". A nested object closes at its parent's indent.
        out += "{\n";
        for (const cJSON* member = item->child; member != nullptr; member = member->next)
        {
            out.append(static_cast<std::size_t>(depth + 1), '\t');
            printString(out, member->string);
            out += ":\t";
            printValue(out, member, depth + 1);
            if (member->next != nullptr) out += ',';
            out += '\n';
        }
        out.append(static_cast<std::size_t>(depth), '\t');
        out += '}';
        break;
    default:
        break;
    }
}

} // namespace

Ptr parse(const char* bytes, std::size_t length)
{
    // A missing or empty text is refused before the UTF-8 check, so no message is written for it.
    if (bytes == nullptr || length == 0) return nullptr;
    // JSON text is UTF-8, and the plug-in writes no other. A text that is not is damaged: read
    // as it comes, its bytes would reach the patch's texts and every state saved after.
    if (!textUtils::isValidUTF8(bytes, length))
    {
        debug() << "ERROR parsing JSON: the text is not UTF-8\n";
        return nullptr;
    }
    const char* end = nullptr;
    Ptr item(cJSON_ParseWithLengthOpts(bytes, length, &end, false));
    if (item == nullptr || end == nullptr) return nullptr;
    // cJSON stops at the end of the first value, so whatever follows must be filler. "1 2" and "{}
    // x" are refused, while "{}" followed by a newline and zero bytes is read.
    for (const char* p = end; p < bytes + length; ++p)
        if (!isTrailingFiller(*p)) return nullptr;
    return item;
}

std::string formatNumber(double value)
{
    if (!std::isfinite(value)) return "null";
    std::string out;
    const double magnitude = std::fabs(value);
    // Integral values print without a fraction. 3.0 takes the int path and gives "3"; 5e9 lies
    // beyond INT_MAX and gives "5000000000" in fixed form.
    if (std::floor(value) == value)
    {
        if (value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX))
        {
            char buffer[16];
            const auto result =
                std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int>(value));
            out.append(buffer, result.ptr);
        }
        else
            appendFormatted(out, value, std::chars_format::fixed, 0);
    }
    else if (magnitude < 1.0e-6 || magnitude > 1.0e9)
        appendFormatted(out, value, std::chars_format::scientific, 6);
    else
        appendFormatted(out, value, std::chars_format::fixed, 6);
    return out;
}

std::string print(const cJSON* item)
{
    std::string out;
    if (item != nullptr) printValue(out, item, 0);
    return out;
}

const cJSON* findMember(const cJSON* object, const char* name)
{
    // cJSON_GetObjectItem compares names without regard to case, which gives the match the header
    // promises. Anything that is not an object gives null.
    if (object == nullptr || name == nullptr || !cJSON_IsObject(object)) return nullptr;
    return cJSON_GetObjectItem(object, name);
}

} // namespace json
} // namespace ka
