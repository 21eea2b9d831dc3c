#include "convert/frames_ahead.hpp"

#include <system_error>
#include <utility>

#include "platform/cores.hpp"
#include "platform/ordered_run.hpp"

namespace {

// Frames with less pixel data than this are read by the pass itself: handing a frame from one
// thread to the other (a sleep and a wake-up) costs more than reading a small frame.
constexpr std::int64_t AHEAD_MIN_BYTES = std::int64_t{256} * 1024;

// Whether the file's frames are large enough to be read ahead: every whole frame has the first
// one's shape. The walk is looked at in a copy (each step reads where its walk stands).
bool worth_reading_ahead(const FrameWalk& walk) {
  FrameWalk look = walk;
  const std::optional<WalkedFrame> frame = walk_next(look);
  return frame && frame->status == FrameStatus::WHOLE &&
         pixel_data_bytes(frame_shape(frame->header)) >= AHEAD_MIN_BYTES;
}

// Sizes the buffers of every slot in use for frames of the shape; with no memory for a second
// slot, the pass reads one frame at a time, as one thread would.
bool size_slots(FramesAhead& ahead, const FrameShape& shape) {
  if (!size_frame_buffers(shape, ahead.slots[0].buffers)) {
    return false;
  }
  if (ahead.ring > 1 &&
      (ahead.job->count <= 1 || !size_frame_buffers(shape, ahead.slots[1].buffers))) {
    const std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.ring = 1;
    ahead.slots[1].buffers = FrameBuffers{};
  }
  return true;
}

// Reads the frame's comment and pixels into the slot and widens them; false when no frame is to
// follow it.
bool take_page(FramesAhead& ahead, FramesAhead::Slot& slot, WalkedFrame frame) {
  AheadFrame& taken = slot.taken;
  taken.frame = std::move(frame);
  taken.kind = AheadFrame::Kind::PAGE;
  const FrameShape shape = frame_shape(taken.frame->header);
  // Every frame has the first one's shape: a frame without pixels is the first and the last.
  if (pixel_count(shape) == 0) {
    return false;
  }
  if (ahead.pages == 0 && !size_slots(ahead, shape)) {
    taken.kind = AheadFrame::Kind::NO_MEMORY;
    return false;
  }
  if (!read_frame_body(*ahead.walk, *taken.frame, slot.buffers)) {
    taken.kind = AheadFrame::Kind::UNREAD;
    return false;
  }
  taken.values = cropped_values(frame_values(*taken.frame, slot.buffers), shape, ahead.job->crop);
  return ++ahead.pages < ahead.job->count;
}

// Takes the next frame into the slot; false when no frame is to follow it.
bool take_frame(FramesAhead& ahead, FramesAhead::Slot& slot) {
  slot.taken = AheadFrame{};
  while (std::optional<WalkedFrame> frame = walk_next(*ahead.walk)) {
    if (frame->number == 1 && frame->header_read) {
      ahead.seen.image_count = image_count(frame->header);
    }
    if (frame->status != FrameStatus::WHOLE) {
      ahead.seen.damage = std::move(frame);
      return false;
    }
    if (takes_frame(*ahead.job, frame->number)) {
      return take_page(ahead, slot, std::move(*frame));
    }
  }
  return false;
}

void read_ahead(FramesAhead& ahead) {
  std::unique_lock<std::mutex> lock(ahead.lock);
  for (;;) {
    ahead.changed.wait(
        lock, [&ahead] { return ahead.stopped || ahead.produced - ahead.consumed < ahead.ring; });
    if (ahead.stopped) {
      return;
    }
    FramesAhead::Slot& slot = ahead.slots[ring_slot(ahead.produced, ahead.ring)];
    lock.unlock();
    const bool more = take_frame(ahead, slot);
    lock.lock();
    ++ahead.produced;
    ahead.finished = !more;
    ahead.changed.notify_all();
    if (!more) {
      return;
    }
  }
}

const AheadFrame WALK_ENDED{};

}  // namespace

void start_frames_ahead(FrameWalk& walk, const ConvertJob& job, FramesAhead& ahead) {
  ahead.walk = &walk;
  ahead.job = &job;
  ahead.finished = job.count == 0;
  if (ahead.finished || usable_cores() < 2 || !worth_reading_ahead(walk)) {
    return;
  }
  ahead.ring = 2;
  try {
    ahead.reader = std::thread([&ahead] { read_ahead(ahead); });
  } catch (const std::system_error&) {
    // The pass reads its frames itself.
    ahead.ring = 1;
  }
}

const AheadFrame& next_frame(FramesAhead& ahead) {
  if (!ahead.reader.joinable()) {
    if (ahead.finished) {
      return WALK_ENDED;
    }
    ahead.finished = !take_frame(ahead, ahead.slots[0]);
    return ahead.slots[0].taken;
  }
  std::unique_lock<std::mutex> lock(ahead.lock);
  ahead.changed.wait(lock, [&ahead] { return ahead.produced > ahead.consumed || ahead.finished; });
  if (ahead.produced == ahead.consumed) {
    return WALK_ENDED;
  }
  return ahead.slots[ring_slot(ahead.consumed, ahead.ring)].taken;
}

void done_with_frame(FramesAhead& ahead) {
  const std::lock_guard<std::mutex> guard(ahead.lock);
  ++ahead.consumed;
  ahead.changed.notify_all();
}

void end_frames_ahead(FramesAhead& ahead) {
  if (!ahead.reader.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.stopped = true;
  }
  ahead.changed.notify_all();
  ahead.reader.join();
}
