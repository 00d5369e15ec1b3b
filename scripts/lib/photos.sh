# Shared by scripts/run and the demo card's checks: are the recovered
# pictures the deleted photos? Source it; it only defines.

# photos_match ORIGINALS RECOVERED: true when the folder RECOVERED holds as
# many files as ORIGINALS and every original is byte for byte one of them;
# otherwise says on stderr what is missing.
photos_match() {
  local originals=("$1"/*) recovered=("$2"/*) photo picture found
  if [ "${#recovered[@]}" -ne "${#originals[@]}" ]; then
    echo "${#originals[@]} photos deleted, ${#recovered[@]} pictures recovered" >&2
    return 1
  fi
  for photo in "${originals[@]}"; do
    found=no
    for picture in "${recovered[@]}"; do
      if cmp -s "$photo" "$picture"; then found=yes; break; fi
    done
    if [ "$found" = no ]; then
      echo "$(basename "$photo") did not come back intact" >&2
      return 1
    fi
  done
}
