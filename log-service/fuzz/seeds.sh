# Seeds of the log service's fuzz target; sourced by scripts/fuzz.sh, which
# gives seed TARGET NAME (stdin to a seed file).
printf '     notice : Jan  1, 00:00:00.       HalvexEngine [00001:00002] : started' | seed log_service_datagram_fuzz line
printf 'one\nfake line\r\n\000hidden' | seed log_service_datagram_fuzz control
