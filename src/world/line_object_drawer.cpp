/*
 * Owns a list of line objects and, on dispatch, copies one object's lines into block 0 of the
 * current frame as a single message. The drawn flag on the line object is what dispatch remembers
 * of earlier sends, and it decides whether an empty list is worth sending. The fold rules at the
 * end check the same message layout and key each message by its line object.
 */
#include "world/line_object_drawer.h"

#include <cstring>

#include "render/state_reflection_fold.h"
#include "render/state_reflection_frame.h"

namespace torven {

LineObjectDrawer::LineObjectDrawer(Allocator& a, bool screen, u32 name_key)
    : allocator(&a), line_objects(a), shader_name_key(name_key ? name_key : line_object_shader_key()),
      screen_space(screen) {}

LineObjectDrawer::~LineObjectDrawer() {
    for (LineObject* line_object : line_objects)
        allocator->delete_object(line_object);
}

LineObject* LineObjectDrawer::create_line_object() { return add_line_object(*allocator, line_objects, next_id); }

void LineObjectDrawer::destroy_line_object(LineObject* line_object) {
    remove_line_object(*allocator, line_objects, line_object);
}

bool LineObjectDrawer::release_line_object(LineObject* line_object) {
    return take_line_object(line_objects, line_object);
}

void LineObjectDrawer::dispatch(LineObject* line_object) const {
    const u32 n = line_object->lines.size();
    // Without a frame to write to, drawn keeps its value, so an emptied object still sends its
    // clearing message on a later dispatch.
    if ((n == 0 && !line_object->drawn) || !owner.frame_slot || !*owner.frame_slot)
        return;
    u8* payload = static_cast<u8*>((*owner.frame_slot)->block(0).write_message(
        line_dispatch_message_kind, line_dispatch_header_size + n * static_cast<u32>(sizeof(Line))));
    if (!payload)
        return;
    write_payload(payload, LineDispatchMessage{{render_object_type_line_object_drawer, owner.render_handle},
                                               line_object->id,
                                               n,
                                               line_dispatch_header_size});
    if (n)
        std::memcpy(payload + line_dispatch_header_size, line_object->lines.data(), n * sizeof(Line));
    // Reached only once the message is written; a failed write must not mark the lines as sent or
    // cleared.
    line_object->drawn = n > 0;
}

namespace {

// A dispatch places its line object's lines, of shape {line count}, in the
// drawer's vertex order.
bool read_dispatch_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    LineDispatchMessage dispatch;
    // The sum is made in 64 bits so that a huge line_count cannot wrap below payload_size. With an
    // offset of 20, a 104-byte payload holds 3 lines (20 + 84); a count of 4 would need 132 and is
    // refused.
    if (kind != line_dispatch_message_kind || !read_payload(payload, payload_size, dispatch) ||
        dispatch.lines_offset < line_dispatch_header_size ||
        dispatch.lines_offset + static_cast<u64>(dispatch.line_count) * sizeof(Line) > payload_size)
        return false;
    folded.effect = FoldedMessage::placed;
    folded.key[0] = kind;
    folded.key[1] = dispatch.line_object_id;
    folded.shape[0] = dispatch.line_count;
    return true;
}

}  // namespace

FoldRules line_object_fold_rules() { return FoldRules{&read_dispatch_message, false}; }

}  // namespace torven
