# Sourced by the jalv window checks, after the caller defines fail.
# read_editor_geometry REPO reads the editor's size and the bypass button's
# and the knob's centres from the editor's source (editor_w, editor_h_px,
# click_x, click_y, knob_x, knob_y),
# so the clicks follow the code, and measures the lamp in the faceplate
# photographs (lamp_window_box, lit_ref, dark_ref); is_lit and is_dark judge a
# lamp's mean brightness; find_editor names the editor's window.

read_editor_geometry() {
  local repo=$1
  # The button's place and the editor's size come from the editor's source, so
  # the click follows the code: LunavireEditor::buttonBounds() in
  # source/editor/LunavireEditor.cpp, width and height in LunavireEditor.h.
  editor_cpp="$repo/source/editor/LunavireEditor.cpp"
  editor_h="$repo/source/editor/LunavireEditor.h"
  read -r bx by bw bh <<<"$(tr '\n' ' ' <"$editor_cpp" |
    sed -n 's/.*LunavireEditor::buttonBounds *() *{ *return rounded *(\([^)]*\)).*/\1/p' | tr -d 'f,')"
  [[ -n "$bh" ]] || fail "cannot read the button bounds from $editor_cpp"
  editor_w=$(sed -n 's/.*static constexpr int width *= *\([0-9]*\);.*/\1/p' "$editor_h")
  editor_h_px=$(sed -n 's/.*static constexpr int height *= *\([0-9]*\);.*/\1/p' "$editor_h")
  [[ -n "$editor_w" && -n "$editor_h_px" ]] || fail "cannot read the editor size from $editor_h"
  read -r click_x click_y < <(awk -v x="$bx" -v y="$by" -v w="$bw" -v h="$bh" \
    'BEGIN { printf "%d %d\n", x + w / 2 + 0.5, y + h / 2 + 0.5 }')
  read -r kx ky kw kh <<<"$(tr '\n' ' ' <"$editor_cpp" |
    sed -n 's/.*LunavireEditor::knobBounds *() *{ *return rounded *(\([^)]*\)).*/\1/p' | tr -d 'f,')"
  [[ -n "$kh" ]] || fail "cannot read the knob bounds from $editor_cpp"
  read -r knob_x knob_y < <(awk -v x="$kx" -v y="$ky" -v w="$kw" -v h="$kh" \
    'BEGIN { printf "%d %d\n", x + w / 2 + 0.5, y + h / 2 + 0.5 }')

  # The lamp is where the editor's two faceplate photographs differ most (the
  # button's own shading differs less than 60 % as much), and the brighter of
  # the two there is the lit one. Measured, so no lamp coordinates live here.
  photo_a="$repo/resources/faceplate_active.jpg"
  photo_b="$repo/resources/faceplate_bypassed.jpg"
  lamp_box=$(convert "$photo_a" "$photo_b" -compose difference -composite -colorspace gray \
    -auto-level -threshold 75% -format '%@' info:) || fail "cannot compare the faceplate photographs"
  photo_size=$(convert "$photo_a" -format '%wx%h' info:)
  mean_a=$(mean_of "$photo_a" "$lamp_box")
  mean_b=$(mean_of "$photo_b" "$lamp_box")
  # Lit or dark: the lamp's mean within a quarter of the gap of the photograph's
  # value; anything else (say, a window not painted yet) is neither.
  read -r lit_ref dark_ref quarter < <(awk -v a="$mean_a" -v b="$mean_b" 'BEGIN {
    lit = a > b ? a : b; dark = a > b ? b : a; printf "%.4f %.4f %.4f\n", lit, dark, (lit - dark) / 4 }')
  # The same box in window pixels.
  lamp_window_box=$(awk -v box="$lamp_box" -v photo="$photo_size" -v w="$editor_w" -v h="$editor_h_px" 'BEGIN {
    split(box, b, /[x+]/); split(photo, p, "x"); sx = w / p[1]; sy = h / p[2]
    printf "%dx%d+%d+%d\n", b[1] * sx + 0.5, b[2] * sy + 0.5, b[3] * sx + 0.5, b[4] * sy + 0.5 }')
}

mean_of() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:mean]' info:; }
near() { awk -v m="$1" -v r="$2" -v q="$quarter" 'BEGIN { exit !(m != "" && m - r < q && r - m < q) }'; }
is_lit() { near "$1" "$lit_ref"; }
is_dark() { near "$1" "$dark_ref"; }

# The deepest window of the editor's size is the plug-in's own (the display
# holds nothing but jalv's). xwininfo fails now and then while windows come
# and go, and its partial tree is not trusted.
find_editor() {
  local tree
  tree=$(xwininfo -root -tree 2>/dev/null) || return 0
  awk -v size="${editor_w}x${editor_h_px}" '
    $1 ~ /^0x/ { for (i = 2; i <= NF; i++) if (index($i, size "+") == 1) {
      depth = match($0, /[^ ]/); if (depth > best) { best = depth; id = $1 } } }
    END { if (id) print id }' <<<"$tree"
}

