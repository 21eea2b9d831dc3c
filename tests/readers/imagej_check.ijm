// Opens what scripts/imagej-check.sh asks and prints what ImageJ makes of it, one fact a line.
// Argument: "stack|PATH|T:Z:X:Y,..." (a hyperstack TIFF: its pixels and slice labels at those
// positions), "pages|PATH" (any TIFF: a sum over each slice's pixels, weighted by their place, and
// its slice label) or "raw|PATH|W|H|X:Y,..." (an image of quorvel's, through File > Import > Raw
// with the README's settings).
setBatchMode(true);
parts = split(getArgument(), "|");
points = newArray(0);
if (parts[0] == "raw") {
  run("Raw...", "open=[" + parts[1] + "] image=[16-bit Unsigned] width=" + parts[2] +
      " height=" + parts[3] + " offset=64 number=1 gap=0 little-endian");
  points = split(parts[4], ",");
} else {
  open(parts[1]);
  if (parts[0] == "stack") {
    points = split(parts[2], ",");
  }
}
getDimensions(width, height, channels, slices, frames);
print("dims " + width + " " + height + " " + channels + " " + slices + " " + frames);
print("bits " + bitDepth() + " hyperstack " + Stack.isHyperstack);
for (i = 0; i < points.length; i++) {
  p = split(points[i], ":");
  if (parts[0] == "stack") {
    Stack.setPosition(1, parseInt(p[1]), parseInt(p[0]));
    print("pixel " + points[i] + " " + getPixel(parseInt(p[2]), parseInt(p[3])) + " " +
          getInfo("slice.label"));
  } else {
    print("pixel " + points[i] + " " + getPixel(parseInt(p[0]), parseInt(p[1])));
  }
}
// The weights tell a row or a column that is off by one from the right one; a sum in double
// precision holds these exactly (below 2^53).
if (parts[0] == "pages") {
  for (s = 1; s <= nSlices; s++) {
    setSlice(s);
    sum = 0;
    for (y = 0; y < height; y++) {
      for (x = 0; x < width; x++) {
        sum += getPixel(x, y) * ((x * 7 + y * 3) % 11 + 1);
      }
    }
    print("slice " + s + " " + d2s(sum, 0) + " " + getInfo("slice.label"));
  }
}
close("*");
