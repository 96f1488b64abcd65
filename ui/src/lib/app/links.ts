// Addresses the Info tab links to. The project publishes none yet: a button whose address is empty is not shown.
export const PROJECT_LINKS = {
  website: '',
  source: '',
  donation: '',
} as const;
