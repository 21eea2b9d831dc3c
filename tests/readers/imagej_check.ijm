// Opens what scripts/imagej-check.sh asks and prints what ImageJ makes of it, one fact a line.
// Argument: "stack|PATH|T:Z:X:Y,..." (a hyperstack TIFF) or "raw|PATH|W|H|X:Y,..." (an image of
// quorvel's, through File > Import > Raw with the README's settings).
setBatchMode(true);
parts = split(getArgument(), "|");
if (parts[0] == "stack") {
  open(parts[1]);
  points = split(parts[2], ",");
} else {
  run("Raw...", "open=[" + parts[1] + "] image=[16-bit Unsigned] width=" + parts[2] +
      " height=" + parts[3] + " offset=64 number=1 gap=0 little-endian");
  points = split(parts[4], ",");
}
getDimensions(width, height, channels, slices, frames);
print("dims " + width + " " + height + " " + channels + " " + slices + " " + frames);
print("bits " + bitDepth() + " hyperstack " + Stack.isHyperstack);
for (i = 0; i < points.length; i++) {
  p = split(points[i], ":");
  if (parts[0] == "stack") {
    Stack.setPosition(1, parseInt(p[1]), parseInt(p[0]));
    print("pixel " + points[i] + " " + getPixel(parseInt(p[2]), parseInt(p[3])));
  } else {
    print("pixel " + points[i] + " " + getPixel(parseInt(p[0]), parseInt(p[1])));
  }
}
close("*");
