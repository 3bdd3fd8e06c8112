# The stamp of a built models directory: <dir>/.inputs holds the hash of the
# files the models are made from, so that a build knows whether they are
# still current. Sourced by tools/setup.sh and tools/test.sh, from the source
# tree's root, so that both compute and write it the same way.

# The hash of the files the models are made from: the build script, the
# converters and what they import, the weights and checksums of
# tools/models/ (its reports are not read) and the photographs the face
# detector's threshold is checked on. A report or measuring script edited
# does not make the models stale.
models_inputs_hash() {
  cat tools/build_models.sh tools/convert_*.py tools/check_card.py tools/face_common.py tools/onnx_ref.py \
    $(ls tools/models/* | grep -v '\.md$') tests/data/real_face/* | sha256sum | cut -d' ' -f1
}

# Whether <dir> was built from the present files.
models_current() {
  [ "$(cat "$1/.inputs" 2>/dev/null)" = "$(models_inputs_hash)" ]
}

# Builds the models into <dir> with the build tree <build> and stamps them.
# The hash is taken first: a file changed while they build counts as not
# built from.
build_models_stamped() {
  local inputs
  inputs=$(models_inputs_hash)
  bash tools/build_models.sh "$1" "$2"
  echo "$inputs" > "$1/.inputs"
}
