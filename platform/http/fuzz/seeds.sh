# Seeds of the HTTP servers' fuzz target; sourced by scripts/fuzz.sh. The
# first byte splits the bytes into the two receives the target scans them in.
printf '\x10GET /version HTTP/1.1\r\nHost: x\r\n\r\n' | seed platform_http_head_fuzz get
printf '\x30POST /primedcrashes HTTP/1.1\r\nContent-Length: 12\r\n\r\n{"a":true}\r\n' | seed platform_http_head_fuzz post
printf '\x05POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\ncontent-length: 3\r\nExpect: 100-continue\r\n\r\n' |
  seed platform_http_head_fuzz unknown
printf '\x01GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r' | seed platform_http_head_fuzz partial
