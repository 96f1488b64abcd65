// Changing and deleting a project, client or tag: the command, then the page's list of that kind.
import { CommandApi } from '../api/commands';
import type { Client, Id, Project, Tag } from '../api/types';
import { clients, projects, tags } from '../stores/state';

export type ReferenceKind = 'project' | 'client' | 'tag';

/** Saves the changed record and puts it in place of the old one. */
export async function saveReference(userId: Id, kind: ReferenceKind, next: Project | Client | Tag): Promise<void> {
  if (kind === 'project') {
    await CommandApi.updateProject(userId, next as Project);
    projects.update((list) => list.map((p) => (p.id === next.id ? (next as Project) : p)));
  } else if (kind === 'client') {
    await CommandApi.updateClient(userId, next as Client);
    clients.update((list) => list.map((c) => (c.id === next.id ? (next as Client) : c)));
  } else {
    await CommandApi.updateTag(userId, next as Tag);
    tags.update((list) => list.map((x) => (x.id === next.id ? (next as Tag) : x)));
  }
}

/** Deletes the record; a failure leaves the list as it was. */
export async function deleteReference(userId: Id, kind: ReferenceKind, id: Id): Promise<void> {
  if (kind === 'project') {
    await CommandApi.deleteProject(userId, id);
    projects.update((list) => list.filter((p) => p.id !== id));
  } else if (kind === 'client') {
    await CommandApi.deleteClient(userId, id);
    clients.update((list) => list.filter((c) => c.id !== id));
  } else {
    await CommandApi.deleteTag(userId, id);
    tags.update((list) => list.filter((x) => x.id !== id));
  }
}
