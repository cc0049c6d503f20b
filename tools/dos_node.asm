; A node of a DOS BBS, for the test that runs quevis beside a real DOS
; emulator: it keeps taking a block of the user file USERS and putting it
; back whole, as a node does that reads a caller's records at logon and
; writes them back at logoff. Nothing locks the file, so a level quevis
; stores into a block the node holds is written over with the old level
; when the node puts the block back.
;
; The loop: open USERS for reading and writing, seek to the block, read
; 100 records of 400 bytes, hold them about 0.2 s, seek back, write what
; was read, close, and go on with the next block; a short read is the end
; of the file, and the next block is the first again. Closing each block
; is how a node behaves, and it makes the emulator write its buffered
; bytes to the host file.
;
; It makes NODE.RUN when it starts, so that the test knows it is going,
; and stops when it can open a file STOP. It prints one line when it
; ends: "node: stopped after N blocks", or what failed with the DOS error
; code, which is also its exit status (0 when stopped).
;
; nasm -f bin -o NODE.COM dos_node.asm

        cpu     8086
        org     100h

BLOCK_BYTES     equ     100 * 400       ; 40,000 bytes, in one segment
HOLD_TICKS      equ     4               ; of the BIOS clock, 18.2 a second

start:
        ; The marker: made (or emptied) and closed.
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, marker_name
        int     21h
        mov     si, failed_marker
        jc      fail
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        jc      fail

next_block:
        ; STOP, once it can be opened, ends the loop between blocks.
        mov     ax, 3D00h
        mov     dx, stop_name
        int     21h
        jnc     stopped

        mov     ax, 3D02h               ; open for reading and writing
        mov     dx, users_name
        int     21h
        mov     si, failed_open
        jc      fail
        mov     [handle], ax

        call    seek_to_block
        mov     ah, 3Fh                 ; read the block
        mov     bx, [handle]
        mov     cx, BLOCK_BYTES
        mov     dx, buffer
        int     21h
        mov     si, failed_read
        jc      fail
        mov     [bytes_read], ax

        call    hold

        ; Written back whole, over whatever was stored meanwhile (nothing
        ; at the end of the file: a write of 0 bytes would cut the file).
        cmp     word [bytes_read], 0
        je      close_block
        call    seek_to_block
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, [bytes_read]
        mov     dx, buffer
        int     21h
        mov     si, failed_write
        jc      fail
        cmp     ax, [bytes_read]
        mov     ax, 27h                 ; a short write: "insufficient space"
        jne     fail

close_block:
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        mov     si, failed_close
        jc      fail
        inc     word [blocks]

        ; A short read was the end: the first block comes next.
        cmp     word [bytes_read], BLOCK_BYTES
        jb      wrap
        add     word [offset_low], BLOCK_BYTES
        adc     word [offset_high], 0
        jmp     next_block
wrap:
        mov     word [offset_low], 0
        mov     word [offset_high], 0
        jmp     next_block

stopped:
        mov     bx, ax                  ; STOP's handle
        mov     ah, 3Eh
        int     21h
        mov     si, failed_stop
        jc      fail
        mov     dx, stopped_text
        mov     ah, 09h
        int     21h
        mov     ax, [blocks]
        call    print_decimal
        mov     dx, blocks_text
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h

; SI: what failed, AX: the DOS error code, which is the exit status.
fail:
        push    ax
        mov     dx, si
        mov     ah, 09h
        int     21h
        pop     ax
        push    ax
        call    print_decimal
        mov     dx, line_end
        mov     ah, 09h
        int     21h
        pop     ax
        mov     ah, 4Ch
        int     21h

; Moves the file's pointer to the block's offset.
seek_to_block:
        mov     ax, 4200h
        mov     bx, [handle]
        mov     cx, [offset_high]
        mov     dx, [offset_low]
        int     21h
        jc      .failed
        ret
.failed:
        mov     si, failed_seek
        jmp     fail

; Holds the block as a caller's session holds its records: until the BIOS
; clock (the tick count at 0040:006C) has moved on HOLD_TICKS times, 0.16
; to 0.22 s, halted between its interrupts so that the emulator idles.
; (INT 15h AH=86h waits as long in DOSBox 0.74, but makes it report
; stray memory accesses at every call.)
hold:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     cx, HOLD_TICKS
        mov     dx, [6Ch]
.tick:
        sti
        hlt
        mov     ax, [6Ch]
        cmp     ax, dx
        je      .tick
        mov     dx, ax
        loop    .tick
        pop     ds
        ret

; Prints AX in decimal.
print_decimal:
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
.print:
        pop     dx
        add     dl, '0'
        mov     ah, 02h
        int     21h
        loop    .print
        ret

marker_name     db      'NODE.RUN', 0
stop_name       db      'STOP', 0
users_name      db      'USERS', 0
failed_marker   db      'node: cannot make NODE.RUN, error $'
failed_open     db      'node: cannot open USERS, error $'
failed_seek     db      'node: cannot seek in USERS, error $'
failed_read     db      'node: cannot read USERS, error $'
failed_write    db      'node: cannot write USERS, error $'
failed_close    db      'node: cannot close USERS, error $'
failed_stop     db      'node: cannot close STOP, error $'
stopped_text    db      'node: stopped after $'
blocks_text     db      ' blocks'
line_end        db      13, 10, '$'

        align   2
handle          dw      0
bytes_read      dw      0
offset_low      dw      0
offset_high     dw      0
blocks          dw      0
buffer:                                 ; BLOCK_BYTES from here
