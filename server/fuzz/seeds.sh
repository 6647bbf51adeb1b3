# Seeds of the control server's fuzz targets; sourced by scripts/fuzz.sh,
# which gives seed TARGET NAME (stdin to a seed file) and byte N (a selector
# byte: 0 GET, 1 POST without a body, 2 POST with the body after the first
# line end).
n=0
for path in /version /process /status /warningserrors /volumesbyname /volumesbyname/News \
  "/volumesbyname/Late's%20News" /moviesbyvolumename/News /moviesbyvolumename/Empty /x/moviesbyvolumename/News \
  /version/ /Version /volumesbyname/; do
  { byte 0; printf '%s' "$path"; } | seed server_control_http_fuzz "get$n"
  n=$((n + 1))
done
{ byte 1; printf '/terminate'; } | seed server_control_http_fuzz post-terminate
{ byte 1; printf '/primedcrashes'; } | seed server_control_http_fuzz post-nobody
{ byte 2; printf '/primedcrashes\n{"enabled": true, "location": "halvexcontrol/browse/processaddeditems"}'; } |
  seed server_control_http_fuzz post-prime
{ byte 2; printf '/primedcrashes\n/* off */ {"enabled": false, // now\n "location": "a/b"}'; } |
  seed server_control_http_fuzz post-defuse
{ byte 2; printf '/primedcrashes\n[1, {"enabled": 1}]'; } | seed server_control_http_fuzz post-array
