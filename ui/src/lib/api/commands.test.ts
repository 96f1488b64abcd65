// The command client: one method per command, the argument objects it builds, and the desktop-only refusal.
import { describe, expect, it, vi } from 'vitest';
import { ProgressChannel } from './channel';
import { CommandApi, createCommandApi, invokeCommand, optionalText, type Args } from './commands';
import type { DeviceSettings, EntryViewQuery } from './types';
import table from '../../../../commands/dispatch.cpp?raw';

type Sent = { cmd: string; args: Args };

function recorder(answer: (sent: Sent) => unknown = () => null) {
  const sent: Sent[] = [];
  const api = createCommandApi(
    async (cmd, args = {}) => {
      const call = { cmd, args };
      sent.push(call);
      return answer(call);
    },
    () => true,
  );
  return { api, sent };
}

// The back end's command table, read from its source: each row's name and its argument keys, the
// one list of what the command reads.
const ROWS = new Map(
  [...table.matchAll(/\{"(\w+)", Kind::\w+,\s*((?:"[^"]*"\s*)+),/g)].map((row) => [
    row[1],
    [...row[2].matchAll(/"([^"]*)"/g)]
      .map((part) => part[1])
      .join('')
      .split(/\s+/)
      .filter(Boolean),
  ]),
);
// The interface exports through `export_report`, never `export_toggl_csv`.
const COMMANDS = [...ROWS.keys()].filter((name) => name !== 'export_toggl_csv');

const camel = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

describe('CommandApi', () => {
  it('has one method per command, named in lowerCamelCase', async () => {
    const { api, sent } = recorder();
    const methods = Object.keys(api);
    expect(methods).toHaveLength(141);
    for (const method of methods) await (api as unknown as Record<string, () => Promise<unknown>>)[method]();
    expect(sent.map((s) => s.cmd).sort()).toEqual([...COMMANDS].sort());
    for (const [i, method] of methods.entries()) expect(camel(sent[i].cmd), method).toBe(method);
  });

  // Called bare, a method still names the keys it spells out; the two that pass a whole object on, and
  // the two flags sent only when set, are called once more with everything given.
  it('sends each command the keys of its row, and only those', async () => {
    const { api, sent } = recorder();
    for (const method of Object.keys(api)) await (api as unknown as Record<string, () => Promise<unknown>>)[method]();
    const query: Required<EntryViewQuery> = {
      userId: 'u1',
      preset: 'this_week',
      clientIds: [],
      projectIds: [],
      tagIds: [],
      memberIds: [],
      archived: false,
      grouping: 'day',
      timeZone: 'UTC',
      offset: 0,
      limit: 50,
      focusEntryId: null,
      openStacks: [],
    };
    const device: DeviceSettings = {
      hotkeyEnabled: true,
      hotkeyCombo: 'Ctrl+F12',
      toggleHotkeyEnabled: false,
      toggleHotkeyCombo: '',
      notificationsEnabled: true,
      notifyLongTimerMin: 60,
      notifyIdleResume: true,
      idlePollIntervalSec: 30,
      trackingPollIntervalSec: 5,
      trackingSoundEnabled: false,
      trackingSoundSource: 'system',
      trackingSoundFile: '',
      trackingNotifyEnabled: false,
      trackingNotifySource: 'title',
      trackingNotifyText: '',
      trackingBringToFront: false,
    };
    await api.listEntryView(query);
    await api.saveDeviceSettings(device);
    await api.countEntriesForPeriod({ userId: 'u1', preset: 'today', ofOthers: true });
    await api.bulkDeletePeriod({ userId: 'u1', preset: 'today', includeOthers: true });

    const keysSent = new Map<string, Set<string>>();
    for (const { cmd, args } of sent) {
      const keys = keysSent.get(cmd) ?? new Set<string>();
      for (const key of Object.keys(args)) keys.add(key);
      keysSent.set(cmd, keys);
    }
    // Keys the back end reads when given but the interface never sends: the report's detail page.
    const unsentOnPurpose: Record<string, string[]> = { report_data: ['detailOffset', 'detailLimit'] };
    for (const [cmd, keys] of keysSent) {
      const row = ROWS.get(cmd) ?? [];
      expect([...keys].filter((key) => !row.includes(key)), `${cmd}: sent but not in its row`).toEqual([]);
      expect(
        row.filter((key) => !keys.has(key)),
        `${cmd}: in its row but never sent`,
      ).toEqual(unsentOnPurpose[cmd] ?? []);
    }
  });

  it('sends an empty object for commands without arguments', async () => {
    const { api, sent } = recorder();
    await api.syncStatus();
    await api.takeNotifications();
    expect(sent).toEqual([
      { cmd: 'sync_status', args: {} },
      { cmd: 'take_notifications', args: {} },
    ]);
  });

  it('passes the answer through untouched', async () => {
    const answer = { entry_id: 'e1', split_into: ['e2'] };
    const { api } = recorder(() => answer);
    await expect(api.stopTimer('u1')).resolves.toBe(answer);
  });

  it('passes a rejection through untouched', async () => {
    const api = createCommandApi(() => Promise.reject('Нет запущенного таймера'), () => true);
    await expect(api.stopTimer('u1')).rejects.toBe('Нет запущенного таймера');
  });

  const cases: { name: string; call: (api: ReturnType<typeof createCommandApi>) => Promise<unknown>; want: Sent }[] = [
    {
      name: 'listRecentTasks with a user alone sends limit 100',
      call: (api) => api.listRecentTasks('u1'),
      want: { cmd: 'list_recent_tasks', args: { userId: 'u1', limit: 100 } },
    },
    {
      name: 'listProjects with a user alone sends includeArchived false',
      call: (api) => api.listProjects('u1'),
      want: { cmd: 'list_projects', args: { userId: 'u1', includeArchived: false } },
    },
    {
      name: 'listTags keeps an explicit includeArchived',
      call: (api) => api.listTags('u1', true),
      want: { cmd: 'list_tags', args: { userId: 'u1', includeArchived: true } },
    },
    {
      name: 'createClient sends a colour of blanks as null',
      call: (api) => api.createClient('u1', 'Acme', '   '),
      want: { cmd: 'create_client', args: { userId: 'u1', name: 'Acme', color: null } },
    },
    {
      name: 'createTag trims the colour',
      call: (api) => api.createTag('u1', ' urgent ', '  #ff0000 '),
      want: { cmd: 'create_tag', args: { userId: 'u1', name: ' urgent ', color: '#ff0000' } },
    },
    {
      name: 'createProject fills its defaults',
      call: (api) => api.createProject('u1', { name: 'Site', clientId: '', currency: ' EUR ' }),
      want: {
        cmd: 'create_project',
        args: {
          userId: 'u1',
          name: 'Site',
          color: null,
          clientId: null,
          billableDefault: false,
          hourlyRate: null,
          budget: null,
          currency: 'EUR',
        },
      },
    },
    {
      name: 'startTimer sends the client under clientRefId',
      call: (api) => api.startTimer({ userId: 'u1', task: 'Write', clientRefId: 'c1' }),
      want: {
        cmd: 'start_timer',
        args: {
          userId: 'u1',
          task: 'Write',
          description: null,
          projectId: null,
          clientRefId: 'c1',
          tagIds: [],
          billable: false,
          billableRate: null,
          billingMode: null,
          currency: null,
          continuedFromId: null,
          answer: 'entry',
        },
      },
    },
    {
      name: 'listTimeEntries sends null for every absent bound',
      call: (api) => api.listTimeEntries({ userId: 'u1' }),
      want: { cmd: 'list_time_entries', args: { userId: 'u1', from: null, to: null, preset: null } },
    },
    {
      name: 'exportReport sends the seven trailing keys as null, and a channel for its steps',
      call: (api) => api.exportReport({ userId: 'u1', format: 'csv', preset: 'this_month', path: '/tmp/x.csv' }),
      want: {
        cmd: 'export_report',
        args: {
          userId: 'u1',
          format: 'csv',
          preset: 'this_month',
          path: '/tmp/x.csv',
          startDate: null,
          endDate: null,
          columns: null,
          clientIds: null,
          projectIds: null,
          tagIds: null,
          memberIds: null,
          onProgress: expect.any(ProgressChannel),
        },
      },
    },
    {
      name: 'the administrator goes under actorId, the account under targetId',
      call: (api) => api.adminSetPin('admin', 'u2', '1234'),
      want: { cmd: 'admin_set_pin', args: { actorId: 'admin', targetId: 'u2', pin: '1234' } },
    },
    {
      name: 'setPin and removePin keep their own key orders',
      call: (api) => api.removePin('u1', null, '1234'),
      want: { cmd: 'remove_pin', args: { userId: 'u1', currentPassword: null, pin: '1234' } },
    },
    {
      name: 'checkServerConnection without an address checks the configured one',
      call: (api) => api.checkServerConnection(),
      want: { cmd: 'check_server_connection', args: { url: null } },
    },
    {
      name: 'magnifier sends cx and cy',
      call: (api) => api.magnifier(10, 20),
      want: { cmd: 'magnifier', args: { cx: 10, cy: 20 } },
    },
    {
      name: 'updateMember trims colour and display name',
      call: (api) => api.updateMember({ workspaceId: 'w1', userId: 'u2', role: 'member', color: ' ', displayName: ' Ann ' }),
      want: {
        cmd: 'update_member',
        args: { workspaceId: 'w1', userId: 'u2', role: 'member', color: null, displayName: 'Ann' },
      },
    },
    {
      name: 'updateWorkspace sends absent notifications as null',
      call: (api) => api.updateWorkspace({ workspaceId: 'w1', name: 'Team', color: '#112233' }),
      want: { cmd: 'update_workspace', args: { workspaceId: 'w1', name: 'Team', color: '#112233', notifications: null } },
    },
    {
      name: 'saveDeviceSettings sends the caller object as the arguments',
      call: (api) =>
        api.saveDeviceSettings({ hotkeyEnabled: true, hotkeyCombo: 'Ctrl+F12' } as unknown as Parameters<
          typeof api.saveDeviceSettings
        >[0]),
      want: { cmd: 'save_device_settings', args: { hotkeyEnabled: true, hotkeyCombo: 'Ctrl+F12' } },
    },
    {
      name: 'reportData sends absent dates and id lists as null',
      call: (api) => api.reportData({ userId: 'u1', preset: 'custom', startDate: '2025-01-01', clientIds: ['c1'], grouping: 'week' }),
      want: {
        cmd: 'report_data',
        args: {
          userId: 'u1',
          preset: 'custom',
          startDate: '2025-01-01',
          endDate: null,
          clientIds: ['c1'],
          projectIds: null,
          tagIds: null,
          memberIds: null,
          grouping: 'week',
        },
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { api, sent } = recorder();
      await c.call(api);
      expect(sent).toEqual([c.want]);
    });
  }
});

// What goes over the bridge is the JSON text of the arguments: key order, nulls and left-out keys
// included. These texts are the contract the back end parses; the methods' own signatures may change.
describe('the text sent over the bridge', () => {
  const wire = (sent: Sent) => JSON.stringify({ cmd: sent.cmd, args: sent.args }).replace(/"__channel":\d+/, '"__channel":0');
  const noop = () => {};
  const cases: { name: string; call: (api: ReturnType<typeof createCommandApi>) => Promise<unknown>; want: string }[] = [
    {
      name: 'exportReport with every field',
      call: (api) =>
        api.exportReport({
          userId: 'u1',
          format: 'xlsx',
          preset: 'custom',
          path: '/tmp/r.xlsx',
          startDate: '2025-01-01',
          endDate: '2025-01-31',
          columns: ['task', 'duration'],
          clientIds: ['c1'],
          projectIds: ['p1'],
          tagIds: ['t1', '__none__'],
          memberIds: ['m1'],
        }),
      want:
        '{"cmd":"export_report","args":{"userId":"u1","format":"xlsx","preset":"custom","path":"/tmp/r.xlsx","startDate":"2025-01-01","endDate":"2025-01-31","columns":["task","duration"],"clientIds":["c1"],"projectIds":["p1"],"tagIds":["t1","__none__"],"memberIds":["m1"],"onProgress":{"__channel":0}}}',
    },
    {
      name: 'exportReport with the four it needs',
      call: (api) => api.exportReport({ userId: 'u1', format: 'toggl_csv', preset: 'all', path: '/tmp/a.csv' }),
      want:
        '{"cmd":"export_report","args":{"userId":"u1","format":"toggl_csv","preset":"all","path":"/tmp/a.csv","startDate":null,"endDate":null,"columns":null,"clientIds":null,"projectIds":null,"tagIds":null,"memberIds":null,"onProgress":{"__channel":0}}}',
    },
    {
      name: 'exportDashboard with every field',
      call: (api) =>
        api.exportDashboard({
          userId: 'u1',
          format: 'pdf',
          path: '/tmp/d.pdf',
          preset: 'custom',
          startDate: '2025-02-01',
          endDate: '2025-02-28',
          clientIds: ['c1'],
          projectIds: [],
          tagIds: ['t1'],
          memberIds: ['m1', 'm2'],
          grouping: 'week',
          metric: 'payment',
          sections: ['kpi', 'table_tags'],
        }),
      want:
        '{"cmd":"export_dashboard","args":{"userId":"u1","format":"pdf","path":"/tmp/d.pdf","preset":"custom","startDate":"2025-02-01","endDate":"2025-02-28","clientIds":["c1"],"projectIds":[],"tagIds":["t1"],"memberIds":["m1","m2"],"grouping":"week","metric":"payment","sections":["kpi","table_tags"],"onProgress":{"__channel":0}}}',
    },
    {
      name: 'exportDashboard with the four it needs leaves grouping and metric out',
      call: (api) => api.exportDashboard({ userId: 'u1', format: 'xlsx', path: '/tmp/d.xlsx', preset: 'this_month' }),
      want:
        '{"cmd":"export_dashboard","args":{"userId":"u1","format":"xlsx","path":"/tmp/d.xlsx","preset":"this_month","startDate":null,"endDate":null,"clientIds":null,"projectIds":null,"tagIds":null,"memberIds":null,"sections":null,"onProgress":{"__channel":0}}}',
    },
    {
      name: 'reportData with filters and grouping',
      call: (api) => api.reportData({
          userId: 'u1',
          preset: 'last_week',
          startDate: null,
          endDate: null,
          clientIds: ['c1'],
          projectIds: ['p1'],
          tagIds: [],
          memberIds: ['m1'],
          grouping: 'day',
        }),
      want:
        '{"cmd":"report_data","args":{"userId":"u1","preset":"last_week","startDate":null,"endDate":null,"clientIds":["c1"],"projectIds":["p1"],"tagIds":[],"memberIds":["m1"],"grouping":"day"}}',
    },
    {
      name: 'reportData without a grouping leaves it out',
      call: (api) => api.reportData({ userId: 'u1', preset: 'custom', startDate: '2025-01-01', endDate: '2025-01-02' }),
      want:
        '{"cmd":"report_data","args":{"userId":"u1","preset":"custom","startDate":"2025-01-01","endDate":"2025-01-02","clientIds":null,"projectIds":null,"tagIds":null,"memberIds":null}}',
    },
    {
      name: 'reportRows with filters',
      call: (api) => api.reportRows({ userId: 'u1', preset: 'this_year', clientIds: ['c1'], projectIds: null, tagIds: ['t1'] }),
      want:
        '{"cmd":"report_rows","args":{"userId":"u1","preset":"this_year","startDate":null,"endDate":null,"clientIds":["c1"],"projectIds":null,"tagIds":["t1"],"memberIds":null}}',
    },
    {
      name: 'exportPeriodSuffix',
      call: (api) => api.exportPeriodSuffix({ userId: 'u1', preset: 'custom', startDate: '2025-03-01', endDate: '2025-03-31' }),
      want: '{"cmd":"export_period_suffix","args":{"userId":"u1","preset":"custom","startDate":"2025-03-01","endDate":"2025-03-31"}}',
    },
    {
      name: 'countEntriesForPeriod of the user alone',
      call: (api) => api.countEntriesForPeriod({ userId: 'u1', preset: 'today' }),
      want: '{"cmd":"count_entries_for_period","args":{"userId":"u1","preset":"today","startDate":null,"endDate":null}}',
    },
    {
      name: 'countEntriesForPeriod of the others',
      call: (api) => api.countEntriesForPeriod({ userId: 'u1', preset: 'custom', startDate: '2025-01-01', endDate: '2025-01-31', ofOthers: true }),
      want:
        '{"cmd":"count_entries_for_period","args":{"userId":"u1","preset":"custom","startDate":"2025-01-01","endDate":"2025-01-31","ofOthers":true}}',
    },
    {
      name: 'bulkDeletePeriod of the user alone',
      call: (api) => api.bulkDeletePeriod({ userId: 'u1', preset: 'last_month' }),
      want: '{"cmd":"bulk_delete_period","args":{"userId":"u1","preset":"last_month","startDate":null,"endDate":null,"onProgress":{"__channel":0}}}',
    },
    {
      name: 'bulkDeletePeriod with the others',
      call: (api) => api.bulkDeletePeriod({
          userId: 'u1',
          preset: 'custom',
          startDate: '2025-01-01',
          endDate: '2025-01-31',
          includeOthers: true,
          onProgress: noop,
        }),
      want:
        '{"cmd":"bulk_delete_period","args":{"userId":"u1","preset":"custom","startDate":"2025-01-01","endDate":"2025-01-31","includeOthers":true,"onProgress":{"__channel":0}}}',
    },
    {
      name: 'importTogglCsv',
      call: (api) => api.importTogglCsv({ userId: 'u1', path: '/tmp/t.csv', mapping: { ann: '__me__', bob: '__skip__' }, onProgress: noop }),
      want: '{"cmd":"import_toggl_csv","args":{"userId":"u1","path":"/tmp/t.csv","mapping":{"ann":"__me__","bob":"__skip__"},"onProgress":{"__channel":0}}}',
    },
    {
      name: 'listTimeEntries with bounds',
      call: (api) => api.listTimeEntries({ userId: 'u1', from: '2025-01-01T00:00:00Z', to: '2025-02-01T00:00:00Z', preset: null }),
      want: '{"cmd":"list_time_entries","args":{"userId":"u1","from":"2025-01-01T00:00:00Z","to":"2025-02-01T00:00:00Z","preset":null}}',
    },
    {
      name: 'listTimeEntriesPriced with a preset',
      call: (api) => api.listTimeEntriesPriced({ userId: 'u1', preset: 'this_week' }),
      want: '{"cmd":"list_time_entries_priced","args":{"userId":"u1","from":null,"to":null,"preset":"this_week"}}',
    },
    {
      name: 'updateProfile',
      call: (api) => api.updateProfile({ userId: 'u1', login: 'ann', fullName: 'Ann Lee', email: 'ann@example.org', timezone: 'Europe/Berlin' }),
      want:
        '{"cmd":"update_profile","args":{"userId":"u1","login":"ann","fullName":"Ann Lee","email":"ann@example.org","timezone":"Europe/Berlin"}}',
    },
    {
      name: 'updateWorkspace with notifications',
      call: (api) => api.updateWorkspace({
          workspaceId: 'w1',
          name: 'Team',
          color: ' #112233 ',
          notifications: { mode: 'specific', targets: ['u2'], toast_seconds: 6 },
        }),
      want:
        '{"cmd":"update_workspace","args":{"workspaceId":"w1","name":"Team","color":"#112233","notifications":{"mode":"specific","targets":["u2"],"toast_seconds":6}}}',
    },
    {
      name: 'updateMember with a role alone',
      call: (api) => api.updateMember({ workspaceId: 'w1', userId: 'u2', role: 'observer', color: null, displayName: null }),
      want: '{"cmd":"update_member","args":{"workspaceId":"w1","userId":"u2","role":"observer","color":null,"displayName":null}}',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { api, sent } = recorder();
      await c.call(api);
      expect(sent.map(wire)).toEqual([c.want]);
    });
  }
});

describe('progress channels', () => {
  it('give each call its own channel, serialised as {"__channel": id}', async () => {
    const { api, sent } = recorder(({ args }) => {
      const channel = args.onProgress as ProgressChannel;
      channel.deliver({ processed: 1, total: 2 });
      channel.deliver({ processed: 2, total: 2 });
      return 2;
    });
    const first: unknown[] = [];
    const second: unknown[] = [];
    await api.bulkDeletePeriod({ userId: 'u1', preset: 'today', onProgress: (m) => first.push(m) });
    await api.importTogglCsv({ userId: 'u1', path: '/tmp/a.csv', mapping: { a: '__me__' }, onProgress: (m) => second.push(m) });
    expect(first).toEqual([
      { processed: 1, total: 2 },
      { processed: 2, total: 2 },
    ]);
    expect(second).toHaveLength(2);
    const [a, b] = sent.map((s) => s.args.onProgress as ProgressChannel);
    expect(a).not.toBe(b);
    expect(JSON.parse(JSON.stringify(sent[0].args))).toEqual({
      userId: 'u1',
      preset: 'today',
      startDate: null,
      endDate: null,
      onProgress: { __channel: a.id },
    });
  });

  it('work without a handler', async () => {
    const { api } = recorder(({ args }) => {
      (args.onProgress as ProgressChannel).deliver({ processed: 1, total: 1 });
      return 1;
    });
    await expect(api.bulkDeletePeriod({ userId: 'u1', preset: 'today' })).resolves.toBe(1);
  });

  it('are not made outside the desktop shell', async () => {
    const invoke = vi.fn();
    const api = createCommandApi(invoke, () => false);
    await expect(api.importTogglCsv({ userId: 'u1', path: '/a.csv', mapping: {} })).rejects.toThrow('import_toggl_csv');
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('outside the desktop shell', () => {
  it('every method fails with the desktop-only text naming the command', async () => {
    await expect(CommandApi.listProjects('u1')).rejects.toThrow(
      'Команда "list_projects" доступна только в десктопном приложении Tallyhour.',
    );
    await expect(invokeCommand('read_config')).rejects.toBeInstanceOf(Error);
  });
});

describe('inside the desktop shell', () => {
  it('reaches the injected bridge, fetched once on first use', async () => {
    vi.resetModules();
    const invoke = vi.fn(async (cmd: string) => (cmd === 'app_version' ? '0.11.28' : null));
    let reads = 0;
    const bridge = { invoke };
    vi.stubGlobal('window', {
      get __TALLYHOUR__() {
        reads += 1;
        return bridge;
      },
    });
    try {
      const fresh = await import('./commands');
      const readsAtLoad = reads;
      await expect(fresh.CommandApi.appVersion()).resolves.toBe('0.11.28');
      await fresh.CommandApi.syncNow();
      expect(invoke.mock.calls).toEqual([
        ['app_version', {}],
        ['sync_now', {}],
      ]);
      expect(reads - readsAtLoad).toBe(1);
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  });
});

describe('optionalText', () => {
  const cases: [unknown, string | null][] = [
    [undefined, null],
    [null, null],
    ['', null],
    ['  ', null],
    [' a ', 'a'],
    ['#fff', '#fff'],
  ];
  for (const [value, want] of cases) it(JSON.stringify(value) ?? 'undefined', () => expect(optionalText(value)).toBe(want));
});
