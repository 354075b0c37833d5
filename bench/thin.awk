# Two-pass thinning in awk, a benchmark baseline: run as
#   awk -v step=S -f thin.awk input.gcp input.gcp > output.gcp
# The first pass finds the line count and the row width, the second keeps
# every step-th point of every step-th whole row.
NR == FNR {
  if (width == 0 && FNR > 1 && $1 + 0 == 0) width = FNR - 1
  count = FNR
  next
}
FNR == 1 {
  if (width == 0) width = count
  rows = int(count / width)
}
{
  i = FNR - 1
  r = int(i / width)
  if (r < rows && r % step == 0 && (i - r * width) % step == 0) {
    gsub(/,/, ".")
    print $1 + 0, $2 + 0, $3 + 0, $4 + 0
  }
}
