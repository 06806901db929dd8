// A temporary system for the page's browser tests: a system root with the
// driver package and the driver host, devices made by arvix-service with
// their names, ports and groups written into their instance keys, and
// arvix-manager serving its page for a browser (bridge mode). HOME, TMPDIR
// and the user configuration live inside the root.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const INSTANCES = 'HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances';
const PARAMETERS = 'HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\parameters';
const DEADLINE_MS = 60000;

export class ManagerSystem {
  // bin: the folder of the built programs.
  constructor(bin) {
    this.bin = bin;
    this.root = mkdtempSync(path.join(os.tmpdir(), 'arvix-page-'));
    this.env = {
      ...process.env,
      ARVIX_SYSTEM_ROOT: this.root,
      XDG_CONFIG_HOME: path.join(this.root, 'user-config'),
      HOME: path.join(this.root, 'home'),
      TMPDIR: path.join(this.root, 'tmp'),
      ARVIX_SCM_PROGRAM: path.join(bin, 'arvix-scm'),
    };
    delete this.env.DISPLAY;
    delete this.env.WAYLAND_DISPLAY;
    delete this.env.ARVIX_TRACE_FILE;
    for (const dir of [this.env.HOME, this.env.TMPDIR, this.env.XDG_CONFIG_HOME]) mkdirSync(dir, { recursive: true });
    this.manager = null;
    this.log = '';
    this.run('arvix-service', ['-D']);
  }

  // Runs one of the programs to its end; throws when it fails.
  run(program, args) {
    const result = spawnSync(path.join(this.bin, program), args, {
      cwd: this.bin, env: this.env, encoding: 'utf8', timeout: DEADLINE_MS,
    });
    if (result.error) throw new Error(`${program} ${args.join(' ')}: ${result.error.message}`);
    if (result.status !== 0) {
      throw new Error(`${program} ${args.join(' ')} ended with ${result.status}: ${result.stdout}${result.stderr}`);
    }
    return result.stdout;
  }

  setValue(key, name, type, data) {
    this.run('arvix-reg', ['add', `${INSTANCES}\\${key}`, '/v', name, '/t', type, '/d', String(data), '/f']);
  }

  // Adds a device; returns its key.
  addDevice({ name, port, groups = '' }) {
    const key = this.run('arvix-service', ['-a']).trim().split('\n').pop().trim();
    this.setValue(key, 'Name', 'REG_SZ', name);
    this.setValue(key, 'HttpPort', 'REG_DWORD', port);
    if (groups) this.setValue(key, 'Groups', 'REG_SZ', groups);
    return key;
  }

  // The device keys the driver lists.
  deviceKeys() {
    return [...this.run('arvix-vad', ['list']).matchAll(/ device key (\S+) /g)].map((m) => m[1]);
  }

  // A registry value's data as arvix-reg prints it, or null.
  value(key, name) {
    const out = spawnSync(path.join(this.bin, 'arvix-reg'), ['query', key, '/v', name], {
      env: this.env, encoding: 'utf8', timeout: DEADLINE_MS,
    });
    const found = new RegExp(`^\\s+${name}\\s+REG_\\w+\\s*(.*)$`, 'm').exec(out.stdout || '');
    return found ? found[1].trim() : null;
  }

  deviceValue(key, name) { return this.value(`${INSTANCES}\\${key}`, name); }
  globalValue(name) { return this.value(PARAMETERS, name); }

  // Lets another user (uid/gid) use the root: the folders become readable
  // to all, and the home, temporary and configuration folders become theirs.
  shareWith(uid, gid) {
    const walk = (dir) => {
      chmodSync(dir, statSync(dir).mode | 0o755);
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (entry.isFile()) chmodSync(full, statSync(full).mode | 0o644);
      }
    };
    walk(this.root);
    for (const dir of [this.env.HOME, this.env.TMPDIR, this.env.XDG_CONFIG_HOME]) {
      const own = (p) => {
        chownSync(p, uid, gid);
        if (statSync(p).isDirectory()) for (const e of readdirSync(p)) own(path.join(p, e));
      };
      own(dir);
    }
  }

  // Starts the manager (bridge mode, no tray); resolves with its page address.
  startManager({ uid, gid } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(path.join(this.bin, 'arvix-manager'), ['-t', '--browser'], {
        cwd: this.bin, env: this.env, stdio: ['ignore', 'pipe', 'pipe'], uid, gid,
      });
      this.manager = child;
      this.log = '';
      const timer = setTimeout(() => reject(new Error(`the manager printed no address in ${DEADLINE_MS} ms:\n${this.log}`)), DEADLINE_MS);
      const take = (text) => {
        this.log += text;
        const found = /Open (http:\/\/127\.0\.0\.1:\d+\/index\.html#token=[0-9a-f]+) in a browser/.exec(this.log);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      };
      child.stdout.setEncoding('utf8').on('data', take);
      child.stderr.setEncoding('utf8').on('data', take);
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the manager ended with ${code}:\n${this.log}`));
      });
    });
  }

  stopManager() {
    const child = this.manager;
    this.manager = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((done) => {
      const kill = setTimeout(() => child.kill('SIGKILL'), 20000);
      child.on('exit', () => {
        clearTimeout(kill);
        done();
      });
      child.kill('SIGTERM');
    });
  }

  // Ends everything this system started and removes the root.
  async close() {
    await this.stopManager();
    if (existsSync(path.join(this.root, 'scm', 'scm.sock'))) {
      spawnSync(path.join(this.bin, 'arvix-scm'), ['stop'], { env: this.env, timeout: DEADLINE_MS });
    }
    spawnSync(path.join(this.bin, 'arvix-vad'), ['stop'], { env: this.env, timeout: DEADLINE_MS });
    rmSync(this.root, { recursive: true, force: true });
  }
}
