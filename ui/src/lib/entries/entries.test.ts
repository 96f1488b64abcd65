// The entry list's payments and row rights.
import { describe, expect, it } from 'vitest';
import type { PricedEntry } from '../api/types';
import { canAskFix, canEdit, canReassign } from './rights';
import { amountText, entryCurrency, paymentText } from './money';

let nextId = 1;
function entry(fields: Partial<PricedEntry>): PricedEntry {
  return {
    id: `e${nextId++}`,
    user_id: 'u1',
    workspace_id: null,
    created_by: 'u1',
    project_id: null,
    task: 'Write',
    description: null,
    start_time: '2025-03-10T09:00:00Z',
    end_time: '2025-03-10T10:00:00Z',
    is_billable: false,
    is_running: false,
    archived: false,
    billable_rate: null,
    billing_mode: null,
    currency: null,
    split_from_id: null,
    continued_from_id: null,
    client_id: null,
    client_ref_id: null,
    version: 1,
    updated_at: '',
    fix_requested: false,
    fix_request_text: null,
    fix_requested_by: null,
    tags: [],
    payment: null,
    ...fields,
  };
}

describe('payments', () => {
  it('writes two decimals and the currency symbol, other codes upper-cased', () => {
    const cases = [
      { amount: 1234.5, currency: 'RUB', text: '1234.50 ₽' },
      { amount: 0.125, currency: 'usd', text: '0.13 $' },
      { amount: 2.675, currency: 'EUR', text: '2.68 €' },
      { amount: 10, currency: 'nok', text: '10.00 NOK' },
      { amount: 3, currency: '', text: '3.00' },
      // The currency's own minor unit: none for the yen, thousandths for the dinar.
      { amount: 145916.67, currency: 'JPY', text: '145917 ¥' },
      { amount: 12.345, currency: 'kwd', text: '12.345 KWD' },
    ];
    for (const c of cases) expect(paymentText(c.amount, c.currency)).toBe(c.text);
    expect(amountText(-0.004)).toBe('0.00');
  });

  it('takes the entry currency, else the project, else the settings, else roubles', () => {
    const projects = [{ id: 'p1', currency: 'EUR' }];
    expect(entryCurrency({ currency: 'USD', project_id: 'p1' }, projects, { currency: 'GBP' })).toBe('USD');
    expect(entryCurrency({ currency: null, project_id: 'p1' }, projects, { currency: 'GBP' })).toBe('EUR');
    expect(entryCurrency({ currency: null, project_id: null }, projects, { currency: 'GBP' })).toBe('GBP');
    expect(entryCurrency({ currency: null, project_id: null }, projects, null)).toBe('RUB');
  });
});

describe('rights', () => {
  const own = entry({ created_by: 'me' });
  const other = entry({ created_by: 'you' });
  const orphan = entry({ created_by: null });
  it('lets owners edit all, members their own, observers nothing', () => {
    const cases = [
      { role: 'owner', e: other, edit: true, ask: false },
      { role: 'member', e: own, edit: true, ask: false },
      { role: 'member', e: orphan, edit: true, ask: false },
      { role: 'member', e: other, edit: false, ask: true },
      { role: 'observer', e: own, edit: false, ask: false },
      { role: 'observer', e: other, edit: false, ask: true },
    ];
    for (const c of cases) {
      expect(canEdit(c.e, c.role, 'me'), `${c.role} edit`).toBe(c.edit);
      expect(canAskFix(c.e, c.role, 'me'), `${c.role} ask`).toBe(c.ask);
    }
  });

  it('reassigns only in a live team workspace', () => {
    const team = { id: 'w', name: 'T', is_personal: false, is_default: false, role: 'owner', color: null, archived_at: null, settings: null, updated_at: null };
    expect(canReassign(other, 'owner', team)).toBe(true);
    expect(canReassign(other, 'owner', { ...team, archived_at: '2025-01-01T00:00:00Z' })).toBe(false);
    expect(canReassign(other, 'owner', { ...team, is_personal: true })).toBe(false);
    expect(canReassign(orphan, 'owner', team)).toBe(false);
  });
});
