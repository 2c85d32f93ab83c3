#include "decoder/SlotPool.h"

#include "ipc/FramePool.h"

#include <gst/video/video.h>

#include <algorithm>

struct VidoraSlotPool {
    GstBufferPool parent;
    // Heap-held: GObject does not construct the instance's C++ members.
    std::shared_ptr<vidora::decoder::SlotTable>* table;
};

struct VidoraSlotPoolClass {
    GstBufferPoolClass parent_class;
};

namespace vidora::decoder {

std::optional<SlotTable::Taken> SlotTable::Take(size_t size, std::string& error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (size > budget_ - std::min(budget_, bytes_)) {
        error = "the slots' budget is spent";
        return std::nullopt;
    }
    for (uint32_t i = first_; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.memory) {
            entry.memory = ipc::SharedMemory::Create(size, error);
            if (!entry.memory) {
                return std::nullopt;
            }
            entry.announced = false;
            bytes_ += size;
            return Taken{i, entry.memory->WritableData()};
        }
    }
    error = "every slot is taken";
    return std::nullopt;
}

void SlotTable::Free(uint32_t slot) {
    std::unique_ptr<ipc::SharedMemory> gone;
    std::lock_guard<std::mutex> guard(lock_);
    if (slot < entries_.size() && entries_[slot].memory) {
        bytes_ -= entries_[slot].memory->Size();
        gone = std::move(entries_[slot].memory);
    }
}

const uint8_t* SlotTable::Base(uint32_t slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    return slot < entries_.size() && entries_[slot].memory ? entries_[slot].memory->Data()
                                                           : nullptr;
}

size_t SlotTable::Size(uint32_t slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    return slot < entries_.size() && entries_[slot].memory ? entries_[slot].memory->Size() : 0;
}

bool SlotTable::Announce(uint32_t slot, ipc::Channel& channel) {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot >= entries_.size() || !entries_[slot].memory) {
        return false;
    }
    Entry& entry = entries_[slot];
    if (!entry.announced) {
        if (!ipc::FramePool::SendSlot(channel, slot, *entry.memory)) {
            return false;
        }
        entry.announced = true;
    }
    return true;
}

namespace {

GQuark SlotQuark() {
    static const GQuark quark = g_quark_from_static_string("vidora-slot");
    return quark;
}

// A slot's memory, which gives the slot back when the last buffer holding
// it is gone.
struct Hold {
    std::shared_ptr<SlotTable> table;
    uint32_t slot;
};

void FreeHold(gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    hold->table->Free(hold->slot);
    delete hold;
}

GstBufferPoolClass* parentClass = nullptr;

VidoraSlotPool* Self(GstBufferPool* pool) {
    return reinterpret_cast<VidoraSlotPool*>(pool);
}

GstFlowReturn AllocBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams*) {
    GstStructure* config = gst_buffer_pool_get_config(pool);
    guint size = 0;
    gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr);
    gst_structure_free(config);
    std::string error;
    const std::shared_ptr<SlotTable>& table = *Self(pool)->table;
    if (std::optional<SlotTable::Taken> taken = table->Take(size, error)) {
        GstMemory* memory =
            gst_memory_new_wrapped(static_cast<GstMemoryFlags>(0), taken->data, size, 0, size,
                                   new Hold{table, taken->slot}, FreeHold);
        gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(memory), SlotQuark(),
                                  GUINT_TO_POINTER(taken->slot + 1), nullptr);
        *buffer = gst_buffer_new();
        gst_buffer_append_memory(*buffer, memory);
        return GST_FLOW_OK;
    }
    // Past the table, memory of the buffer's own, which the channel copies
    // from as it does from any other, and which ResetBuffer lets go.
    GST_DEBUG_OBJECT(pool, "no slot for a picture: %s", error.c_str());
    *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    return *buffer != nullptr ? GST_FLOW_OK : GST_FLOW_ERROR;
}

// A buffer of memory of its own is freed on its way back rather than kept,
// so that the pool takes a slot again for the next picture once one is
// free.
void ResetBuffer(GstBufferPool* pool, GstBuffer* buffer) {
    parentClass->reset_buffer(pool, buffer);
    if (!SlotOf(buffer)) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY);
    }
}

void Finalize(GObject* object) {
    delete Self(GST_BUFFER_POOL(object))->table;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
    parentClass = GST_BUFFER_POOL_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstBufferPoolClass* pool = GST_BUFFER_POOL_CLASS(klass);
    pool->alloc_buffer = AllocBuffer;
    pool->reset_buffer = ResetBuffer;
}

GType SlotPoolType() {
    static const GType type = [] {
        const GTypeInfo info = {
            sizeof(VidoraSlotPoolClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
            sizeof(VidoraSlotPool),      0,       nullptr, nullptr};
        return g_type_register_static(GST_TYPE_BUFFER_POOL, "VidoraSlotPool", &info,
                                      static_cast<GTypeFlags>(0));
    }();
    return type;
}

GstBufferPool* NewPool(const std::shared_ptr<SlotTable>& table) {
    auto* pool = static_cast<GstBufferPool*>(g_object_new(SlotPoolType(), nullptr));
    Self(pool)->table = new std::shared_ptr<SlotTable>(table);
    return GST_BUFFER_POOL(gst_object_ref_sink(pool));
}

GstPadProbeReturn OnQuery(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) {
        return GST_PAD_PROBE_OK;
    }
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo video;
    if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) {
        return GST_PAD_PROBE_OK;
    }
    const auto size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&video));
    GstBufferPool* pool = NewPool(*static_cast<std::shared_ptr<SlotTable>*>(data));
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, 0, 0);
    if (gst_buffer_pool_set_config(pool, config)) {
        // No video meta: the pictures come in the layout the caps give,
        // which is what the window is told of each.
        gst_query_add_allocation_pool(query, pool, size, 0, 0);
    }
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

void FreeTable(gpointer data) {
    delete static_cast<std::shared_ptr<SlotTable>*>(data);
}

} // namespace

void OfferSlots(GstElement* sink, std::shared_ptr<SlotTable> table) {
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, OnQuery,
                      new std::shared_ptr<SlotTable>(std::move(table)), FreeTable);
    gst_object_unref(pad);
}

std::optional<uint32_t> SlotOf(GstBuffer* buffer) {
    if (gst_buffer_n_memory(buffer) != 1) {
        return std::nullopt;
    }
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    const guint tagged =
        GPOINTER_TO_UINT(gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(memory), SlotQuark()));
    if (tagged == 0 || tagged > ipc::kMaxSlots) {
        return std::nullopt;
    }
    return tagged - 1;
}

} // namespace vidora::decoder
