// Slugs, timestamps and never-overwriting file creation for recordings and snapshots.
#include "app/file_names.h"

#include <glib.h>
#include <unicode/uchar.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <format>

namespace tessivo::app {

namespace {

// Letters are the characters with Unicode's Alphabetic property (which GLib
// does not expose: ICU does), numbers those of the categories Nd, Nl and No.
bool keeps_in_slug(gunichar c)
{
    auto character = static_cast<UChar32>(c);
    // Alphabetic covers the single character "é" but not a combining accent, so "e" followed by
    // U+0301 becomes "e-".
    if (u_hasBinaryProperty(character, UCHAR_ALPHABETIC))
        return true;
    switch (u_charType(character)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::string system_error(int code)
{
    return std::strerror(code);
}

// "{folder}/{slug}-{timestamp}{suffix}{extension}" with the suffix "" or "-N".
std::filesystem::path numbered_path(const std::filesystem::path& folder, std::string_view slug,
    std::string_view timestamp, std::string_view extension, unsigned number)
{
    // Both 0 and 1 give the plain name, so porta-T.jpg is followed by porta-T-2.jpg. The extension
    // brings its own dot.
    std::string name = number < 2 ? std::format("{}-{}{}", slug, timestamp, extension)
                                  : std::format("{}-{}-{}{}", slug, timestamp, number, extension);
    return folder / name;
}

} // namespace

std::string file_name_slug(std::string_view name)
{
    std::string slug;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // A byte that starts no character is no letter either.
            slug += '-';
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (keeps_in_slug(c))
            slug.append(p, next);
        else
            slug += '-';
        p = next;
    }
    auto first = slug.find_first_not_of('-');
    if (first == std::string::npos)
        return "camera";
    auto last = slug.find_last_not_of('-');
    slug = slug.substr(first, last - first + 1);
    if (slug.size() <= MAX_SLUG_BYTES)
        return slug;
    // Every byte of the slug belongs to a whole character (a stray byte
    // became "-"), so the cut goes back to the start of the character it
    // would split.
    std::size_t cut = MAX_SLUG_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80)
        --cut;
    slug.resize(cut);
    return slug.substr(0, slug.find_last_not_of('-') + 1);
}

Result<void> make_recordings_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(system_error(error.value()));
    return {};
}

Result<CreatedFile> create_new_file(const std::filesystem::path& folder, std::string_view slug,
    std::string_view timestamp, std::string_view extension)
{
    for (unsigned number = 1;; ++number) {
        auto path = numbered_path(folder, slug, timestamp, extension, number);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return CreatedFile{fd, std::move(path)};
        if (errno != EEXIST || number == LAST_NUMBERED_TRY)
            return fail(system_error(errno));
    }
}

Result<void> write_and_close(const CreatedFile& file, std::string_view bytes)
{
    int error = 0;
    // write may take fewer bytes than asked, so the rest goes round again; an interrupted call is
    // repeated unchanged.
    while (!bytes.empty() && error == 0) {
        ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closing can still report a failed write. The descriptor is closed on every path, and the
    // first error wins.
    if (::close(file.fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(file.path, ignored);
        return fail(system_error(error));
    }
    return {};
}

} // namespace tessivo::app
