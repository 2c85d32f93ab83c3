#include "decoder/FdSource.h"

#include <gst/base/gstbasesrc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

struct VidoraFdSrc {
    GstBaseSrc parent;
    int fd;
    guint64 size;
};

struct VidoraFdSrcClass {
    GstBaseSrcClass parent_class;
};

namespace {

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

VidoraFdSrc* Self(GstBaseSrc* src) {
    return reinterpret_cast<VidoraFdSrc*>(src);
}

gboolean Start(GstBaseSrc* src) {
    struct stat st {};
    if (fstat(Self(src)->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("The media file cannot be read."),
                          ("fstat of fd %d: not a readable regular file", Self(src)->fd));
        return FALSE;
    }
    Self(src)->size = static_cast<guint64>(st.st_size);
    return TRUE;
}

gboolean GetSize(GstBaseSrc* src, guint64* size) {
    *size = Self(src)->size;
    return TRUE;
}

gboolean IsSeekable(GstBaseSrc*) {
    return TRUE;
}

GstFlowReturn Fill(GstBaseSrc* src, guint64 offset, guint length, GstBuffer* buffer) {
    if (offset >= Self(src)->size) {
        return GST_FLOW_EOS;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        return GST_FLOW_ERROR;
    }
    gsize done = 0;
    const gsize wanted = std::min<gsize>(length, map.size);
    while (done < wanted) {
        const ssize_t n =
            pread(Self(src)->fd, map.data + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            gst_buffer_unmap(buffer, &map);
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The media file cannot be read."),
                              ("pread: %s", g_strerror(errno)));
            return GST_FLOW_ERROR;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<gsize>(n);
    }
    gst_buffer_unmap(buffer, &map);
    if (done == 0) {
        return GST_FLOW_EOS;
    }
    gst_buffer_resize(buffer, 0, static_cast<gssize>(done));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + done;
    return GST_FLOW_OK;
}

void ClassInit(gpointer klass, gpointer) {
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(element, "Media descriptor source", "Source/File",
                                          "Reads the media file from a descriptor, pull or push",
                                          "Vidora");
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    base->start = Start;
    base->get_size = GetSize;
    base->is_seekable = IsSeekable;
    base->fill = Fill;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
    reinterpret_cast<VidoraFdSrc*>(instance)->fd = -1;
    gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GType FdSrcType() {
    static const GType type = [] {
        const GTypeInfo info = {
            sizeof(VidoraFdSrcClass), nullptr, nullptr,      ClassInit, nullptr, nullptr,
            sizeof(VidoraFdSrc),      0,       InstanceInit, nullptr};
        return g_type_register_static(GST_TYPE_BASE_SRC, "VidoraFdSrc", &info,
                                      static_cast<GTypeFlags>(0));
    }();
    return type;
}

} // namespace

namespace vidora::decoder {

GstElement* MakeFdSource(int fd) {
    auto* source = static_cast<GstElement*>(g_object_new(FdSrcType(), nullptr));
    if (source != nullptr) {
        reinterpret_cast<VidoraFdSrc*>(source)->fd = fd;
        // Pushed to, a demuxer reads in blocks of this; pulled from, it
        // asks for what it wants.
        gst_base_src_set_blocksize(GST_BASE_SRC(source), 64 * 1024);
    }
    return source;
}

} // namespace vidora::decoder
