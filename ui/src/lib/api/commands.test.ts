// The command client: one method per command, the argument objects it builds, and the desktop-only refusal.
import { describe, expect, it, vi } from 'vitest';
import { ProgressChannel } from './channel';
import { CommandApi, createCommandApi, invokeCommand, optionalText, type Args } from './commands';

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

// The back end's command table, less `export_toggl_csv` (the interface exports through `export_report`)
// and plus `cleanup_keychain_orphans`, which the interface calls though the back end does not offer it.
const COMMANDS = `active_window_key active_workspace admin_delete_user admin_remove_pin admin_set_password
admin_set_pin admin_update_login admin_users_overview app_version auth_status backup_database bulk_delete_period
bump_usage cancel_color_pick cancel_entry_fix check_server_connection cleanup_keychain_orphans color_pick_available
count_entries_for_period create_client create_invite create_project create_tag create_workspace data_dir db_health
delete_client delete_project delete_tag delete_time_entry delete_tracking_ignored delete_tracking_rule
delete_workspace discard_queue_item discard_workspace_queue export_dashboard export_period_suffix export_report
fallback_warning first_user_pending focus_main_window foreign_data get_running_timer get_settings get_visibility
idle_seconds import_csv_users import_foreign_data import_toggl_csv inspect_backup join_workspace last_task_meta list_clients
list_device_users list_entry_tags list_entry_view list_invites list_projects list_recent_tasks list_tags list_time_entries
list_time_entries_priced list_tracking_ignored list_tracking_rules list_workspace_members list_workspaces
login_auto_enter login_online login_pin magnifier match_active_rule maybe_support_prompt open_path
optimize_database pin_users play_system_sound read_config read_file_bytes read_license reassign_entry_owner
reference_usage refresh_workspaces remove_member remove_password remove_pin repair_database report_data
report_rows request_entry_fix resolve_entry_fix restore_database resync_all revoke_invite running_entries
save_device_language save_device_settings save_device_theme save_export_columns save_export_preset
save_report_preset save_server_url save_settings save_sync_settings save_ui_state save_workspace_meta
server_url_warning set_active_workspace set_auto_login set_entry_archived set_entry_tags set_locale set_password
set_pin set_visibility set_workspace_archived sign_out start_color_pick start_timer startup_diagnostics
startup_problem stop_timer storage_warning sync_now sync_queue_info sync_status take_join_links take_notifications
toggle_main_window update_client update_member update_profile update_project update_tag update_time_entry
update_workspace upsert_tracking_ignored upsert_tracking_rule usable_font_families user_stats`.split(/\s+/);

const camel = (name: string) => name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

describe('CommandApi', () => {
  it('has one method per command, named in lowerCamelCase', async () => {
    const { api, sent } = recorder();
    const methods = Object.keys(api);
    expect(methods).toHaveLength(139);
    for (const method of methods) await (api as unknown as Record<string, () => Promise<unknown>>)[method]();
    expect(sent.map((s) => s.cmd).sort()).toEqual([...COMMANDS].sort());
    for (const [i, method] of methods.entries()) expect(camel(sent[i].cmd), method).toBe(method);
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
