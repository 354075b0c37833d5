# fish completion for gridsift; installed as
# share/fish/vendor_completions.d/gridsift.fish.
# The input and output are files, which fish offers by default.

# One line per option. -x: takes a value, one of -a's when given.
complete -c gridsift -l help -d 'Print the help and exit'
complete -c gridsift -l version -d 'Print the version and exit'
complete -c gridsift -l threads -x -d 'Threads to work on, at least 1'
complete -c gridsift -l decimals -x -a '0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17' -d 'Fixed notation with N digits after the point'
complete -c gridsift -l check -d 'Only read and check the whole input'
complete -c gridsift -l stats -a 'json' -d 'A summary on standard error after the run'
complete -c gridsift -l row-step -x -d 'Keep every N-th row'
complete -c gridsift -l column-step -x -d 'Keep every N-th point of a kept row'
complete -c gridsift -l skip-lines -x -d 'Pass over the first N lines'
complete -c gridsift -l sync -d 'Flush the output to the disk before it replaces the old one'
complete -c gridsift -l compress -x -a 'gzip zstd xz' -d 'Compress the output, whatever its name'
complete -c gridsift -l compress-level -x -d 'The compression level'
complete -c gridsift -l precision -x -a 'round-trip 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17' -d 'Significant digits of the reals written'
complete -c gridsift -l decimals -x -a '0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17' -d 'Digits after the point, in fixed notation'
complete -c gridsift -l row-step -x -d 'Keep every N-th row'
complete -c gridsift -l column-step -x -d 'Keep every N-th point of a kept row'
complete -c gridsift -l skip-lines -x -d 'Pass over the first N lines (a header)'
complete -c gridsift -l keep-edges -d 'Also keep the last column and the last complete row'
complete -c gridsift -l check -d 'Only check that the input is a regular grid'
complete -c gridsift -l stats -f -a json -d 'A summary on standard error (--stats=json: as JSON)'
