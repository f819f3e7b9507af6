// A busy desktop's worth of other processes of the user: each a `sleep`
// that holds a few open files (a shell opens them, then becomes the sleep).
import { spawn } from 'node:child_process';

const openFiles = 'exec 3</etc/hostname 4</etc/passwd 5</etc/hosts 6</dev/null 7</proc/self/stat; exec sleep 3600';

export function startCrowd(count) {
  const members = [];
  for (let i = 0; i < count; i++) members.push(spawn('/bin/sh', ['-c', openFiles], { stdio: 'ignore' }));
  return {
    count,
    stop() {
      for (const member of members) member.kill('SIGKILL');
    },
  };
}
