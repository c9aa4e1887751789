// gmime is loaded when the first mail message is parsed, not when the program starts.
//
// gmime brings in GObject, GIO, GPGME and some ten further shared libraries, which every start of
// the program and of every test process would load and relocate, although most scans never parse a
// mail. So the program is not linked against gmime: the gmime routines it calls are defined here,
// with gmime's own declarations, and each one forwards to the routine of the same name in the
// library, opened with dlopen() on first use. GObject's routines keep names of their own
// (MimeLibrary.h): GObject may be loaded by other libraries too, and must not find these.
//
// When the library cannot be opened, every routine fails the way gmime reports failure: a null
// pointer, zero or nothing done; MimeLibraryLoaded() tells so up front, MimeLibraryError() says why.

#include "platform/stores/MimeLibrary.h"

#include <dlfcn.h>
#include <string>
#include <type_traits>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gmime/gmime.h>

namespace {

static_assert(std::is_same_v<GType, unsigned long>, "MimeLibrary.h passes a GType as unsigned long");

struct TMimeLibrary
{
    void* handle = nullptr;
    std::string error;
};

const TMimeLibrary& mimeLibrary()
{
    static const TMimeLibrary loaded = [] {
        TMimeLibrary l;
        l.handle = dlopen("libgmime-3.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char* why = dlerror();
            l.error = why ? why : "libgmime-3.0.so.0";
        }
        return l;
    }();
    return loaded;
}

// The library's own routine, or one of the libraries it loaded (GObject's).
void* mimeSymbol(const char* name)
{
    const TMimeLibrary& l = mimeLibrary();
    return l.handle ? dlsym(l.handle, name) : nullptr;
}

template <typename R> R mimeUnavailable()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

} // namespace

// Defines the routine NAME, returning RET, with the parameter list PARAMS and the argument list
// ARGS; its address is looked up once.
#define KVN_MIME_FORWARD(RET, NAME, PARAMS, ARGS)                                                           \
    extern "C" RET NAME PARAMS                                                                              \
    {                                                                                                       \
        using TFn = RET(*) PARAMS;                                                                          \
        static const TFn fn = reinterpret_cast<TFn>(mimeSymbol(#NAME));                                     \
        if (!fn)                                                                                            \
            return mimeUnavailable<RET>();                                                                  \
        return fn ARGS;                                                                                     \
    }

KVN_MIME_FORWARD(void, g_mime_init, (void), ())
KVN_MIME_FORWARD(GType, g_mime_part_get_type, (void), ())
KVN_MIME_FORWARD(GType, g_mime_multipart_get_type, (void), ())
KVN_MIME_FORWARD(GType, g_mime_text_part_get_type, (void), ())
KVN_MIME_FORWARD(GType, internet_address_mailbox_get_type, (void), ())
KVN_MIME_FORWARD(GType, internet_address_group_get_type, (void), ())
KVN_MIME_FORWARD(GMimeStream*, g_mime_stream_mem_new_with_buffer, (const char* buffer, size_t len),
                 (buffer, len))
KVN_MIME_FORWARD(GMimeParser*, g_mime_parser_new_with_stream, (GMimeStream * stream), (stream))
KVN_MIME_FORWARD(void, g_mime_parser_set_format, (GMimeParser * parser, GMimeFormat format),
                 (parser, format))
KVN_MIME_FORWARD(GMimeMessage*, g_mime_parser_construct_message,
                 (GMimeParser * parser, GMimeParserOptions* options), (parser, options))
KVN_MIME_FORWARD(GMimeObject*, g_mime_message_get_mime_part, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(InternetAddressList*, g_mime_message_get_from, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(InternetAddressList*, g_mime_message_get_to, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(const char*, g_mime_message_get_subject, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(GDateTime*, g_mime_message_get_date, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(const char*, g_mime_message_get_message_id, (GMimeMessage * message), (message))
KVN_MIME_FORWARD(GMimeContentType*, g_mime_object_get_content_type, (GMimeObject * object), (object))
KVN_MIME_FORWARD(const char*, g_mime_object_get_header, (GMimeObject * object, const char* header),
                 (object, header))
KVN_MIME_FORWARD(gboolean, g_mime_content_type_is_type,
                 (GMimeContentType * content_type, const char* type, const char* subtype),
                 (content_type, type, subtype))
KVN_MIME_FORWARD(gboolean, g_mime_part_is_attachment, (GMimePart * mime_part), (mime_part))
KVN_MIME_FORWARD(int, g_mime_multipart_get_count, (GMimeMultipart * multipart), (multipart))
KVN_MIME_FORWARD(GMimeObject*, g_mime_multipart_get_part, (GMimeMultipart * multipart, int index),
                 (multipart, index))
KVN_MIME_FORWARD(char*, g_mime_text_part_get_text, (GMimeTextPart * mime_part), (mime_part))
KVN_MIME_FORWARD(GDateTime*, g_mime_utils_header_decode_date, (const char* str), (str))
KVN_MIME_FORWARD(const char*, internet_address_get_name, (InternetAddress * ia), (ia))
KVN_MIME_FORWARD(const char*, internet_address_mailbox_get_addr, (InternetAddressMailbox * mailbox),
                 (mailbox))
KVN_MIME_FORWARD(InternetAddressList*, internet_address_group_get_members, (InternetAddressGroup * group),
                 (group))
KVN_MIME_FORWARD(int, internet_address_list_length, (InternetAddressList * list), (list))
KVN_MIME_FORWARD(InternetAddress*, internet_address_list_get_address,
                 (InternetAddressList * list, int index), (list, index))

bool MimeLibraryLoaded()
{
    return mimeLibrary().handle != nullptr;
}

QString MimeLibraryError()
{
    return QString::fromStdString(mimeLibrary().error);
}

void MimeObjectUnref(void* object)
{
    using TUnref = void (*)(gpointer);
    static const TUnref unref = reinterpret_cast<TUnref>(mimeSymbol("g_object_unref"));
    if (object && unref)
        unref(object);
}

bool MimeObjectIsA(const void* object, unsigned long type)
{
    using TIsA = gboolean (*)(GTypeInstance*, GType);
    static const TIsA isA = reinterpret_cast<TIsA>(mimeSymbol("g_type_check_instance_is_a"));
    if (!object || !isA || type == 0)
        return false;
    return isA(static_cast<GTypeInstance*>(const_cast<void*>(object)), type);
}
