/*
 * Carries out the two picture commands: one frame as a PNG, or a contact sheet of the first
 * frames. Both walk the file to find frames, load their values into reusable buffers, stretch them
 * and write the image, then print a legend only once the PNG is written. The single frame needs
 * one walk. The sheet needs two, because its size depends on the number of tiles: the first walk
 * counts them, the second loads and draws them. Problems become messages and an exit status.
 */
#include "info/picture_commands.hpp"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "companion/program_message.hpp"
#include "info/describe.hpp"
#include "info/picture.hpp"
#include "info/png_output.hpp"
#include "info/report.hpp"
#include "platform/console_text.hpp"

namespace {

// Walks to the frame of this number; returns it, or the frame that ended the walk before it, or
// nullopt when the file ends cleanly before it.
std::optional<WalkedFrame> walk_to(FrameWalk& walk, std::uint64_t number) {
  std::optional<WalkedFrame> frame;
  // Stops at the wanted number, at the first frame that is not whole, or at the end of the file.
  // The result may therefore carry a smaller number than asked for, and the caller has to compare
  // it.
  while ((frame = walk_next(walk)) && frame->number < number &&
         frame->status == FrameStatus::WHOLE) {
  }
  return frame;
}

// Why the frame's values could not be loaded, or nullopt when they were.
std::optional<std::string> load_values(const FrameWalk& walk, const WalkedFrame& frame,
                                       PictureBuffers& buffers) {
  // load_frame_values takes whole frames only, so another status is reported before any pixel data
  // is read.
  if (frame.status != FrameStatus::WHOLE) {
    return describe_status(frame);
  }
  switch (load_frame_values(walk, frame, buffers)) {
    case LoadResult::OK:
      return std::nullopt;
    case LoadResult::NO_MEMORY:
      return "not enough memory for its " + std::to_string(pixel_count(frame_shape(frame.header))) +
             " pixels";
    case LoadResult::READ_ERROR:
      return "its pixel data could not be read";
  }
  return "unknown";
}

// Says in words what stretch_value does with this stretch. In the flat case the gray level comes
// from stretch_value itself, so the text agrees with the picture: 4095 of 4095 is reported as gray
// 255.
std::string stretch_text(Stretch stretch) {
  if (stretch.low == stretch.high) {
    return "value " + std::to_string(stretch.low) +
           " at the 0.5 % and the 99.5 % percentile: flat, drawn at its place from black at 0 to "
           "white at " +
           std::to_string(stretch.largest) + " (gray " +
           std::to_string(stretch_value(stretch.low, stretch)) + ")";
  }
  return "values " + std::to_string(stretch.low) + " (0.5 % percentile) to " +
         std::to_string(stretch.high) + " (99.5 %) stretched from black to white";
}

// The layout raises at most one of the two factors above 1, so the order of the tests does not
// matter.
std::string scale_text(const SheetLayout& layout) {
  if (layout.shrink > 1) {
    return "shrunk by averaging blocks of " + std::to_string(layout.shrink) + " x " +
           std::to_string(layout.shrink) + " pixels";
  }
  if (layout.grow > 1) {
    return "enlarged " + std::to_string(layout.grow) + " times";
  }
  return "at full size";
}

// The frames that get a tile, counted by their headers: up to max_frames, and the frame that
// ended the walk unless it is only stray bytes. Sets first_shape to the first whole frame's.
int count_tiles(FrameWalk& walk, int max_frames, std::optional<FrameShape>& first_shape) {
  int tiles = 0;
  // The limit is tested before walk_next, so the walk never reads a frame beyond the last tile. A
  // damaged frame counts too: it keeps its numbered place on the sheet although nothing can be
  // drawn there.
  while (tiles < max_frames) {
    const std::optional<WalkedFrame> frame = walk_next(walk);
    if (!frame || frame->status == FrameStatus::TRAILING_BYTES) {
      break;
    }
    ++tiles;
  }
  first_shape = walk.first_shape;
  return tiles;
}

}  // namespace

int write_frame_png(FrameWalk& walk, const std::string& file, std::uint64_t frame_number,
                    const std::string& out) {
  const std::optional<WalkedFrame> frame = walk_to(walk, frame_number);
  // Covers both a file that ends too early and a walk stopped by an earlier damaged frame. If the
  // wanted frame is itself damaged, its number matches and load_values gives the reason below.
  if (!frame || frame->number != frame_number) {
    // The string built for the last argument lives until the whole call has finished, so its
    // c_str() stays valid while the message is printed.
    print_program_message(INFO_PROGRAM,
                          "%s has no frame %" PRIu64 ": it holds %" PRIu64 " whole frames%s\n",
                          file.c_str(), frame_number, walk.frames_whole,
                          frame ? (", then " + describe_frame(*frame)).c_str() : "");
    return INFO_FAILED;
  }
  PictureBuffers buffers;
  if (const std::optional<std::string> problem = load_values(walk, *frame, buffers)) {
    print_program_message(INFO_PROGRAM, "frame %" PRIu64 " cannot be shown: %s\n", frame_number,
                          problem->c_str());
    return INFO_FAILED;
  }
  const FrameShape shape = frame_shape(frame->header);
  // percentile_stretch must not see an empty frame: its upper rank, count - 1 - cut, would wrap
  // around.
  if (buffers.values.empty()) {
    print_program_message(INFO_PROGRAM, "frame %" PRIu64 " has no pixels (%d x %d)\n", frame_number,
                          shape.width, shape.height);
    return INFO_FAILED;
  }
  const Stretch stretch = percentile_stretch(buffers.values, frame->encoding);
  if (!write_png(out, frame_picture(buffers.values, shape, stretch))) {
    return INFO_FAILED;
  }
  print_console(legend_stream(out),
                "frame %" PRIu64 " of %s: %d x %d pixels, %s; %s\nwritten to %s\n", frame_number,
                file.c_str(), shape.width, shape.height, encoding_name(shape.type),
                stretch_text(stretch).c_str(), out.c_str());
  return INFO_CLEAN;
}

int write_contact_sheet(FrameWalk& walk, const std::string& file, int max_frames,
                        const std::string& out) {
  std::optional<FrameShape> shape;
  const int tiles = count_tiles(walk, max_frames, shape);
  // Without a whole frame there is no shape to lay the sheet out by, even if a damaged frame was
  // counted as a tile.
  if (!shape) {
    print_program_message(INFO_PROGRAM, "%s holds no whole frame to show\n", file.c_str());
    return INFO_FAILED;
  }
  const SheetLayout layout = sheet_layout(*shape, tiles);
  GrayImage sheet = empty_sheet(layout);
  PictureBuffers buffers;
  int empty_tiles = 0;
  // The counting walk has already moved past the frames, so a second one starts on the same
  // stream. It is used from here on, both to find frames and to load them.
  std::optional<FrameWalk> again = start_walk(walk.stream);
  if (!again) {
    print_program_message(INFO_PROGRAM, "cannot read %s again\n", file.c_str());
    return INFO_FAILED;
  }
  for (int tile = 0; tile < tiles; ++tile) {
    const std::optional<WalkedFrame> frame = walk_next(*again);
    // The number is drawn before loading, so that a tile whose frame fails can still be
    // identified.
    draw_tile_number(sheet, layout, tile, static_cast<std::uint64_t>(tile) + 1);
    // The second walk should find as many frames as the first counted; if it runs out sooner, the
    // file is taken to have changed in between.
    const std::optional<std::string> problem =
        frame ? load_values(*again, *frame, buffers) : "the file changed while it was read";
    if (problem) {
      print_program_message(INFO_PROGRAM, "frame %d cannot be read (%s): its tile is empty\n",
                            tile + 1, problem->c_str());
      // One unreadable frame costs only its own tile; the loop goes on and the sheet is still
      // written.
      ++empty_tiles;
    } else if (!buffers.values.empty()) {
      // Each frame gets its own stretch, so equal grays in two tiles need not mean equal values.
      // The scale and thumbnail size come from the first whole frame's shape and are shared by the
      // whole sheet.
      draw_thumbnail(sheet, layout, tile, buffers.values, *shape,
                     percentile_stretch(buffers.values, frame->encoding));
    }
  }
  if (!write_png(out, sheet)) {
    return INFO_FAILED;
  }
  std::FILE* legend = legend_stream(out);
  print_console(legend,
                "contact sheet of %s: frames 1 to %d in file order, %d per row, each numbered "
                "below its tile\n",
                file.c_str(), tiles, layout.columns);
  print_console(legend,
                "each frame %s into a tile of %d x %d pixels and stretched between its own 0.5 %% "
                "and 99.5 %% percentiles\n",
                scale_text(layout).c_str(), layout.tile_width, layout.tile_height);
  print_console(legend, "empty tiles: %d\nwritten to %s (%d x %d pixels)\n", empty_tiles,
                out.c_str(), sheet.width, sheet.height);
  // INFO_FOUND means the sheet was written but lacks at least one frame; INFO_FAILED is kept for
  // the paths above that end without a sheet.
  return empty_tiles == 0 ? INFO_CLEAN : INFO_FOUND;
}
