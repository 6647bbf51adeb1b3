# Seeds of the client's fuzz target; sourced by scripts/fuzz.sh: mount
# tables with SMB and NFS mounts, an escaped mount point and lines cut short.
printf '%s\n' '22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw' \
  '40 22 0:41 / /mnt/edit rw,relatime shared:20 - cifs //editstore/projects rw,vers=3.1.1' \
  '41 22 0:42 / /mnt/my\040reels rw - nfs4 nas:/export/reels rw' | seed client_mount_table_fuzz mounts.txt
printf '43 22 0:44 / /mnt/cut rw - smb3 //cutstore/day' | seed client_mount_table_fuzz unfinished.txt
